#include "common/startup.h"

#include "common/cdrom_access.h"
#include "common/driver.h"
#include "common/realmode_calls.h"
#include "common/text_utils.h"

namespace common {

void StartSharedUnits() {
  StrRingReset();
  InitRealSelectors();
  DrvListsClear();
  DrvInfoClear();
}

}  // namespace common
