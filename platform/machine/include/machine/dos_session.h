// The machine's DOS session: DOS with the memory that machine.ini gives it (conventional
// memory, upper memory, XMS), kept in the machine folder (state/dos_session.bin) from one DOS
// program to the next, so that a block a program leaves resident, or gives away, stays until a
// later program frees it.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

#include "dos/loader.h"
#include "dos/services.h"
#include "machine/config.h"
#include "machine/machine.h"

namespace machine {

dos::DosConfig DosSessionConfig(const Config& config);
std::filesystem::path DosSessionFile(const MachinePaths& paths);

// Runs a DOS program in the machine's DOS session as one step of the machine: DOS installed on
// the process's PC, the saved session loaded, the program run to its end, the session saved.
// A saved session of another memory layout (machine.ini changed), or a damaged one, is dropped
// and DOS starts afresh, reported on standard error. What the program prints reaches `out` only
// when the run's DOS session and hardware state are stored. Throws MachineError when the
// machine's lock or state cannot be had, or the session is damaged while the maker's driver
// holds a buffer in it (the program has not run then), or when what the run did cannot be
// stored (nothing of it is, and nothing it printed is shown).
dos::ProgramResult RunDosProgram(Machine& machine, const dos::ProgramImage& image, std::string_view command_tail,
                                 std::ostream& out, const std::function<void(dos::Program&)>& main);

}  // namespace machine
