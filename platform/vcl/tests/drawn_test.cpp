// The drawn view under a virtual X server: the demo's form appears as a window with its title and
// its area shows its controls; its About box appears as a window of its own, and the demo ends
// cleanly when its form closes while the box is still open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace vcl {
namespace {

bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DrawnView, DemoFormAndItsDialogAppearAsWindowsUnderXvfb) {
  for (const char* tool : {"Xvfb", "xwd", "xwininfo", "convert", "timeout"})
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / ("vcl_drawn_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  // Wait (bounded) for the box, then take screenshots until the form shows its controls (more
  // than four colours), then let the demo close itself.
  // clang-format off
  std::string script =
      "cd '" + dir.string() + "' && timeout 60 '" XVFB_SESSION "' sh -c '"
      "\"$0\" --about-after 1000 --close-after 4000 & pid=$!; "
      "i=0; while [ $i -lt 50 ] && ! xwininfo -root -tree | grep -q \"\\\"Information\\\"\"; "
      "do sleep 0.2; i=$((i+1)); done; "
      "i=0; while [ $i -lt 25 ]; do xwininfo -root -tree > tree.txt; "
      "xwd -root -silent | convert xwd:- png:shot.png; "
      "g=$(grep \"\\\"VCL Demo\\\"\" tree.txt | grep -oE \"[0-9]+x[0-9]+[+-][0-9]+[+-][0-9]+\" | head -n 1); "
      "[ -n \"$g\" ] && [ \"$(convert shot.png -crop $g +repage -format %k info:)\" -gt 4 ] && break; "
      "sleep 0.1; i=$((i+1)); done; "
      "wait $pid; echo $? > demo_rc.txt' '" VCL_DEMO "' > run.log 2>&1";
  // clang-format on
  int rc = std::system(script.c_str());
  ASSERT_EQ(rc, 0) << ReadFile(dir / "run.log");
  EXPECT_EQ(ReadFile(dir / "demo_rc.txt"), "0\n") << ReadFile(dir / "run.log");

  std::string tree = ReadFile(dir / "tree.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(tree, m, std::regex("\"VCL Demo\".*?(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)"))) << tree;
  int w = std::stoi(m[1]), h = std::stoi(m[2]), x = std::stoi(m[3]), y = std::stoi(m[4]);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 190);
  std::smatch box;
  ASSERT_TRUE(std::regex_search(tree, box, std::regex("\"Information\".*?(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)")))
      << "the About box is a window\n"
      << tree;
  // Its long text wraps: the box stays within the 800-pixel screen and grows in height instead.
  EXPECT_LE(std::stoi(box[1]), 560);
  EXPECT_GE(std::stoi(box[2]), 130);
  EXPECT_GE(std::stoi(box[3]), 0);

  std::string crop = "LC_ALL=C convert '" + (dir / "shot.png").string() + "' -crop " + std::to_string(w) + "x" +
                     std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
                     " +repage -format %k info: > '" + (dir / "colours.txt").string() + "'";
  ASSERT_EQ(std::system(crop.c_str()), 0);
  EXPECT_GT(std::stoi(ReadFile(dir / "colours.txt")), 4) << "the form's area shows its controls";
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

// The view's module is found from the program's own folder, so that a build folder copied or
// moved elsewhere still draws; without it the program says that the view is missing, not that
// the display is.
TEST(DrawnView, ModuleIsFoundBesideTheProgramWhereverTheBuildFolderIs) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("vcl_moved_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path program = root / VCL_DEMO_IN_BUILD;
  fs::create_directories(program.parent_path());
  fs::copy_file(VCL_DEMO, program);
  const std::string run =
      "cd / && DISPLAY= timeout 20 '" + program.string() + "' > '" + (root / "out.txt").string() + "' 2>&1";

  EXPECT_NE(std::system(run.c_str()), 0);
  std::string said = ReadFile(root / "out.txt");
  EXPECT_NE(said.find("the drawn view cannot be loaded"), std::string::npos) << said;
  EXPECT_NE(said.find(VCL_VIEW_MODULE_IN_BUILD), std::string::npos) << said;

  const fs::path module = root / VCL_VIEW_MODULE_IN_BUILD;
  fs::create_directories(module.parent_path());
  fs::copy_file(VCL_VIEW_MODULE, module);
  EXPECT_NE(std::system(run.c_str()), 0);
  said = ReadFile(root / "out.txt");
  EXPECT_NE(said.find("vcl_demo: no display"), std::string::npos) << "the module loads and finds no display\n" << said;
  fs::remove_all(root);
}

}  // namespace
}  // namespace vcl
