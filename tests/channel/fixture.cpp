#include "tests/channel/fixture.h"

#include <stdlib.h>
#include <time.h>

#include <fstream>
#include <sstream>

#include "gui/platform.h"
#include "rtl/cmdline.h"

namespace channeltest {

void ChannelTest::SetUp() {
  rtl::InitCommandLine(0, nullptr);  // the program path, for the application title
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  FTemp = std::make_unique<TempDir>();
  FRuntimeDir = FTemp->Path() + "/run";
  ASSERT_EQ(mkdir(FRuntimeDir.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", FRuntimeDir.c_str(), 1);
  gui::platform::Startup();
  gui::Application = new gui::TApplication(nullptr);
  DefaultIPCServerClass = nullptr;
  DefaultIPCClientClass = nullptr;
  ResetResourceStrings();
}

void ChannelTest::TearDown() {
  delete gui::Application;
  gui::Application = nullptr;
  DefaultIPCServerClass = nullptr;
  DefaultIPCClientClass = nullptr;
  ResetResourceStrings();
  FTemp.reset();
}

bool ChannelTest::Pump(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    gui::Application->ProcessMessages();
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

void ChannelTest::PumpFor(std::chrono::milliseconds duration) {
  Pump([] { return false; }, duration);
}

bool ChannelTest::PumpUntilOutput(ChildProcess& child, const std::string& text, std::chrono::milliseconds timeout) {
  return Pump([&] { return child.Stdout().find(text) != std::string::npos; }, timeout);
}

int ChannelTest::PumpUntilExit(ChildProcess& child, std::chrono::milliseconds timeout) {
  std::optional<int> code;
  Pump([&] { return (code = child.Wait(std::chrono::milliseconds(0))).has_value(); }, timeout);
  return code ? *code : -1;
}

std::string ChannelTest::PeerProgram() { return testing_support::HelpersDir() + "/channel_peer"; }

std::unique_ptr<ChildProcess> ChannelTest::StartPeer(const std::vector<std::string>& args,
                                                     const std::vector<std::string>& env) {
  return std::make_unique<ChildProcess>(PeerProgram(), args, env);
}

std::unique_ptr<ChildProcess> ChannelTest::StartServerPeer(const std::vector<std::string>& args) {
  std::vector<std::string> all{"server"};
  all.insert(all.end(), args.begin(), args.end());
  auto peer = StartPeer(all);
  EXPECT_TRUE(peer->WaitForOutput("ready ")) << peer->Stdout() << peer->Stderr();
  return peer;
}

std::string ChannelTest::WriteFile(const std::string& name, const std::string& bytes) {
  std::string path = FTemp->Path() + "/" + name;
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

std::string AllByteValues() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

std::vector<PeerMessage> PeerMessages(const std::string& output) {
  std::vector<PeerMessage> messages;
  for (const std::string& line : LinesStartingWith(output, "message ")) {
    std::istringstream in(line.substr(8));
    PeerMessage m;
    in >> m.seq;
    for (std::string field; in >> field;) {
      std::size_t eq = field.find('=');
      std::string key = field.substr(0, eq), value = field.substr(eq + 1);
      if (key == "type") m.type = static_cast<std::int32_t>(std::stol(value));
      else if (key == "size") m.size = std::stoul(value);
      else if (key == "hash") m.hash = value;
      else if (key == "thread") m.thread = value;
      else if (key == "loop") m.loop = value;
      else if (key == "data") m.data = value;
    }
    messages.push_back(m);
  }
  return messages;
}



}  // namespace channeltest
