#include "aspi.h"

namespace vandcap {

std::array<uint8_t, kAspiThunkBytes> AspiThunk{};
common::DosBlock SrbBlock;
common::DosBlock AudioBlock;
common::DosBlock ThunkBlock;
uint32_t AspiEntry = 0;
uint16_t AspiTarget = 0;
uint16_t AspiHostAdapter = 0;

bool RealModeCall(common::RealModeRegs&) { return false; }
bool AspiOpen() { return false; }
void AspiCall() {}
uint16_t AspiReadCdda(int32_t, uint16_t) { return kAspiReadFailed; }

uint16_t AspiAudioSource::ReadCdda(int32_t first, uint16_t count) { return AspiReadCdda(first, count); }
uint8_t* AspiAudioSource::Buffer() { return AudioBlock.protected_pointer; }

}  // namespace vandcap
