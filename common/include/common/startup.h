// The shared units' start-ups, run in this order among a Windows program's own start-up steps.
#pragma once

namespace common {
void StartSharedUnits();
}
