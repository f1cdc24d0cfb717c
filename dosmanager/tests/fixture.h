// A PC with DOS, the CD-ROM extensions and drives, on which VANDREL runs as a DOS program.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "dos/loader.h"
#include "dos/services.h"
#include "dosmanager/vandrel.h"
#include "realmode/clock.h"
#include "realmode/pc.h"

namespace vandrel::testing {

struct RunOutcome {
  std::vector<std::string> lines;
  dos::ProgramResult result;
};

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class VandrelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realmode::ResetPc();
    dos::ResetServices();
    realmode::UseTestClock(1000);
    cd = std::make_unique<cdrom::CdromSystem>();
  }
  void TearDown() override {
    cd->UninstallExtensions();
    dos::ResetServices();
    realmode::UseRealClock();
  }
  // For a table of cases in one test: each case starts on a fresh PC, as a test does.
  void StartNextCase() {
    TearDown();
    SetUp();
  }

  dos::DosServices& dos() { return dos::Services(); }

  // DOS (as configured) and the CD-ROM extensions with drives of the given drivers, lettered
  // from D on: 'M' the maker's, 'F' a foreign one.
  void Machine(std::string drivers = "MMF", dos::DosConfig config = {}) {
    dos().Install(config);
    cd->InstallExtensions();
    char letter = 'D';
    for (char kind : drivers) {
      cdrom::DriveState drive;
      drive.letter = letter++;
      drive.driver = kind == 'M' ? cdrom::DriverKind::kMaker : cdrom::DriverKind::kForeign;
      cd->AddDrive(drive);
    }
  }

  // VANDREL from its start with a command tail.
  RunOutcome RunVandrel(const std::string& tail, bool load_high = false) {
    dos::ProgramImage image = vandrel::VandrelImage();
    image.load_high = load_high;
    std::ostringstream out;
    RunOutcome run;
    run.result = dos::RunProgram(image, tail, out, [](dos::Program& p) { vandrel::DosManager(p).Main(); });
    run.lines = SplitLines(out.str());
    return run;
  }

  // A program whose manager has run its start-ups and found its drives, and then `body`.
  RunOutcome RunWith(const std::function<void(vandrel::DosManager&)>& body) {
    std::ostringstream out;
    RunOutcome run;
    run.result = dos::RunProgram(vandrel::VandrelImage(), "", out, [&](dos::Program& p) {
      vandrel::DosManager m(p);
      m.ClearDriveLists();
      m.DetectEnvironment();
      m.InitDriverBuffers();
      if (m.InitMscdex()) {
        m.CurrentDrive = m.DriveLetterList[0];
        m.FindDriverDrive();
        m.CurrentDrive = m.DriveLetterList[0];
      }
      cd->ClearLog();
      body(m);
    });
    run.lines = SplitLines(out.str());
    return run;
  }

  // The lines every run that gets past the driver checks starts with.
  static std::vector<std::string> Header(const std::string& version = "1.64") {
    return {vandrel::DosManagerTitle(), "", "Vandrel driver version " + version + " found.", ""};
  }
  static std::vector<std::string> With(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  // The requests of the log with this command and control code (and vendor sub-function).
  std::vector<cdrom::RequestRecord> Requests(uint8_t command, uint8_t control,
                                             std::optional<uint8_t> sub = std::nullopt) const {
    std::vector<cdrom::RequestRecord> found;
    for (const auto& r : cd->log()) {
      if (r.command() == command && r.control_code() == control && (!sub || r.sub_function() == sub))
        found.push_back(r);
    }
    return found;
  }
  std::vector<cdrom::RequestRecord> Vendor(uint8_t sub) const {
    return Requests(cdrom::kCommandIoctlOutput, cdrom::kIoctlVendor, sub);
  }

  // A fault on the vendor requests of one sub-function; a reply is written from block byte 0.
  static cdrom::Fault VendorFault(uint8_t sub, cdrom::FaultKind kind = cdrom::FaultKind::kError,
                                  std::vector<uint8_t> reply = {}, int times = -1) {
    cdrom::Fault fault;
    fault.command = cdrom::kCommandIoctlOutput;
    fault.control_code = cdrom::kIoctlVendor;
    fault.sub_function = sub;
    fault.kind = kind;
    fault.reply = std::move(reply);
    fault.times = times;
    return fault;
  }

  std::vector<dos::MemoryBlock> Blocks() { return dos().arena().Blocks().value(); }

  std::unique_ptr<cdrom::CdromSystem> cd;
};

}  // namespace vandrel::testing
