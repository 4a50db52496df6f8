// The console server in-process: a viewer that stops reading holds nobody up and, once it reads
// again, gets the newest screen rather than every one it missed.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>

#include "seat/console_server.h"
#include "tests/seat/console_viewer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
namespace fs = std::filesystem;

void Paint(VideoMemory& video, int n) {
  video.Update([n](ScreenImage& image) {
    const std::string text = "frame " + std::to_string(n);
    for (size_t i = 0; i < text.size(); ++i) image.cells[0][i].ch = static_cast<uint8_t>(text[i]);
    image.cells[1][n % kScreenColumns].foreground = static_cast<uint8_t>(n % 16);
  });
}

TEST(ConsoleServer, AStalledViewerHoldsNothingUpAndGetsTheNewestScreenLater) {
  TempDir node("console");
  VideoMemory video;
  std::vector<std::string> keys;
  ConsoleServerSetup setup;
  setup.nodeDirectory = node.path();
  setup.video = &video;
  std::string why;
  auto server = ConsoleServer::Open(setup, &why);
  ASSERT_TRUE(server) << why;

  ConsoleViewer stalled(node.path());
  ConsoleViewer reading(node.path());
  ASSERT_TRUE(stalled.Connected() && reading.Connected());
  ASSERT_TRUE(stalled.Until([&] { return stalled.Frames() >= 1; }));
  // From here on `stalled` reads nothing while the screen changes for some seconds: at up to
  // 30 frames a second of 4 KiB, more than its socket's buffers hold.
  constexpr int kChanges = 4000;
  for (int n = 1; n <= kChanges; ++n) {
    Paint(video, n);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string last = "frame " + std::to_string(kChanges);
  // The viewer that kept reading has the last screen.
  EXPECT_TRUE(reading.Until([&] { return reading.RowHas(1, last); })) << reading.Row(1);
  // The stalled one gets it too once it reads again, after far fewer frames than changes.
  EXPECT_TRUE(stalled.Until([&] { return stalled.RowHas(1, last); })) << stalled.Row(1);
  EXPECT_LT(stalled.Frames(), kChanges / 4);
  EXPECT_EQ(stalled.Frame(), video.Snapshot());
}

TEST(ConsoleServer, KeysFromAViewerArriveInOrderAndARogueViewerIsDropped) {
  TempDir node("console");
  VideoMemory video;
  std::mutex mutex;
  std::string typed;
  ConsoleServerSetup setup;
  setup.nodeDirectory = node.path();
  setup.video = &video;
  setup.onKey = [&](const std::string& key) {
    std::lock_guard lock(mutex);
    typed += key;
  };
  std::string why;
  auto server = ConsoleServer::Open(setup, &why);
  ASSERT_TRUE(server) << why;

  ConsoleViewer viewer(node.path());
  for (const char* key : {"1", "\r", "q"}) viewer.Key(key);
  viewer.Key(std::string("\0\x48", 2));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mutex);
    return typed == std::string("1\rq\0\x48", 5);
  }));

  // A viewer that says nothing the door understands is closed, and the others stay.
  std::string ignored;
  const int rogue = ConnectConsole(node.path(), &ignored);
  ASSERT_GE(rogue, 0);
  const std::string junk = EncodeMessage('Z', "x");
  ASSERT_EQ(send(rogue, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
  char byte = 0;
  pollfd in{rogue, POLLIN, 0};
  ASSERT_GT(poll(&in, 1, 10000), 0);
  EXPECT_LE(read(rogue, &byte, 1), 0);
  close(rogue);
  Paint(video, 7);
  EXPECT_TRUE(viewer.Until([&] { return viewer.RowHas(1, "frame 7"); }));

  // The socket goes with the server.
  server.reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(node.path() / kConsoleSocketName)));
  EXPECT_TRUE(viewer.Until([&] { return viewer.Ended(); }));
}

}  // namespace
}  // namespace brenvix
