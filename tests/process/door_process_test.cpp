// The harness the real-binary tests stand on: what it reads of a running door comes at once.
#include "tests/process/door_process.h"

#include <gtest/gtest.h>

#include <future>

namespace brenvix {
namespace {

using namespace brenvix::testing;

TEST(DoorProcessHarness, StderrOfARunningDoorIsWhatItSaidSoFar) {
  DemoNodeDir node;
  DoorStart start;
  start.directory = node.path;
  start.args = {"--com1", "listen:127.0.0.1:" + std::to_string(FreeLoopbackPort()), "--console",
                "none"};
  DoorProcess door(start);
  ASSERT_TRUE(door.ListenPort()) << door.Stderr();
  // The door waits for its caller with nothing more to say: the answer must not wait for it.
  auto said = std::async(std::launch::async, [&] { return door.Stderr(); });
  const bool answered = said.wait_for(kPatience) == std::future_status::ready;
  if (!answered) kill(door.Pid(), SIGKILL);  // ends the stream a waiting read would wait on
  EXPECT_TRUE(answered);
  EXPECT_NE(said.get().find("waiting for a caller on port "), std::string::npos);
  EXPECT_TRUE(door.Running());
}

}  // namespace
}  // namespace brenvix
