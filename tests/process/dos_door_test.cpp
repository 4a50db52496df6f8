// brenvix dosdoor without DOSBox running: the configuration DOSBox is given, the names it may
// run, the command's file on the drive, the check of a node's DOS door lines, the loopback
// port's owner test, and the door's words when DOSBox is missing.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "door/dos_bridge.h"
#include "door/dosbox_setup.h"
#include "node/dos_drive.h"
#include "sysop/dos_door_check.h"
#include "tests/process/door_process.h"
#include "tests/support/temp_dir.h"

namespace brenvix {
namespace {

using namespace brenvix::testing;
namespace fs = std::filesystem;

// Checks the pure pieces first, in this process: configuration text from one fixed setup, helper
// programs, word and file name rules, and the findings on a node's door lines. The last tests then
// spawn the real binary and judge it by exit status, output and the files it leaves. Where a
// DOSBox has to be found, a shell script named dosbox in a temporary directory takes its place.
// PATH decides whether it is found: in-process checks swap this process's own and put it back,
// while spawned runs get theirs in an environment list.
DosBoxSetup SetupOf(DosSerial serial, const std::string& extra = "") {
  DosBoxSetup setup;
  setup.drive = "/srv/brenvix/node1";
  setup.helperDir = "/tmp/brenvix-dosdoor-x";
  setup.cycles = 3000;
  setup.serial = serial;
  setup.port = 40123;
  setup.extraConfig = extra;
  setup.command = {"DOORS\\LORD\\START.BAT", "38400"};
  return setup;
}

// The lines from `first` on, as many as `expected` holds.
std::vector<std::string> LinesFrom(const std::string& text, const std::string& first,
                                   std::size_t count) {
  std::vector<std::string> lines;
  // A missing `first` makes find return npos, and substr would throw on that. The min turns it
  // into text.size(), so the result is empty and the caller's comparison fails with a readable
  // diff.
  std::istringstream in(text.substr(std::min(text.find(first), text.size())));
  // getline drops the newline, so expected lines are written without one; a text that ends early
  // gives fewer than `count`.
  std::string line;
  while (lines.size() < count && std::getline(in, line)) lines.push_back(line);
  return lines;
}

TEST(DosBoxConfig, UartDoorGetsCarrierAndTheHelpersAroundItsCommand) {
  const std::string config = DosBoxConfig(SetupOf(DosSerial::kUart));
  // Two lines are taken from the section header on, so serial1 must stand directly below it. With
  // usedtr:1 DOSBox connects only when the DOS side raises DTR.
  EXPECT_EQ(LinesFrom(config, "[serial]", 2),
            (std::vector<std::string>{
                "[serial]",
                "serial1=nullmodem server:127.0.0.1 port:40123 transparent:1 usedtr:1 txdelay:1"}));
  EXPECT_EQ(LinesFrom(config, "Y:\\", 4),
            (std::vector<std::string>{"Y:\\LINEUP.COM", "call DOORS\\LORD\\START.BAT 38400",
                                      "Y:\\DRAIN.COM", "exit"}));
  EXPECT_TRUE(config.ends_with("exit\n"));
}

TEST(DosBoxConfig, BiosDoorConnectsAtOnceWithoutCarrier) {
  const std::string config = DosBoxConfig(SetupOf(DosSerial::kBios));
  // The newline inside the searched text matters: it proves that nothing follows txdelay:1 on the
  // serial line.
  EXPECT_NE(config.find("serial1=nullmodem server:127.0.0.1 port:40123 transparent:1 txdelay:1\n"),
            std::string::npos);
  EXPECT_EQ(config.find("usedtr"), std::string::npos);
  // Without usedtr no connection waits for DTR, so there is nothing for LINEUP to release; DRAIN
  // still runs after the door.
  EXPECT_EQ(config.find("LINEUP"), std::string::npos);
  EXPECT_NE(config.find("call DOORS\\LORD\\START.BAT 38400\nY:\\DRAIN.COM\nexit\n"),
            std::string::npos);
}

TEST(DosBoxConfig, QuietHeadlessMachineWithFixedCyclesAndTheDrives) {
  const std::string config = DosBoxConfig(SetupOf(DosSerial::kUart));
  // The closing newline keeps a longer value from matching: "cycles=fixed 3000" alone would also
  // be found in "cycles=fixed 30000".
  for (const char* line :
       {"nosound=true\n", "mpu401=none\n", "sbtype=none\n", "gus=false\n", "pcspeaker=false\n",
        "joysticktype=none\n", "ipx=false\n", "cycles=fixed 3000\n",
        "mount c \"/srv/brenvix/node1\"\n", "mount y \"/tmp/brenvix-dosdoor-x\"\n"}) {
    EXPECT_NE(config.find(line), std::string::npos) << line;
  }
}

TEST(DosBoxConfig, SysopLinesComeAfterTheDrivesAndBeforeTheLine) {
  // The sysop's text brings its own [autoexec] and [serial] headers, so sections appear more than
  // once in the result and only their order decides what takes effect.
  const std::string extra = "[autoexec]\nC:\\BNU\\BNU.COM\n[serial]\nserial1=dummy\n";
  const std::string config = DosBoxConfig(SetupOf(DosSerial::kUart, extra));
  const std::size_t mount = config.find("mount c");
  const std::size_t fossil = config.find("C:\\BNU\\BNU.COM");
  const std::size_t theirSerial = config.find("serial1=dummy");
  const std::size_t ourSerial = config.find("serial1=nullmodem");
  EXPECT_LT(mount, fossil);
  EXPECT_LT(theirSerial, ourSerial);  // ours is read last, so COM1 stays the caller's
  // Also catches a sysop line that was dropped: find would give npos, the largest size_t, which is
  // less than nothing.
  EXPECT_LT(fossil, config.find("call DOORS"));
}

TEST(DosBoxHelpers, AreTinyComProgramsThatEndThroughInt20) {
  for (const std::string& program : {LineUpProgram(), DrainProgram()}) {
    // Must stop the test rather than just fail it: size() - 2 on a shorter program would wrap
    // around and make substr throw.
    ASSERT_GE(program.size(), 2u);
    EXPECT_LT(program.size(), 64u);
    // INT 20h returns control to DOS; a helper without it would never let the next autoexec line
    // run.
    EXPECT_EQ(program.substr(program.size() - 2), "\xCD\x20");
  }
  // LINEUP raises DTR and RTS: 3 written to the MCR at 3FCh.
  EXPECT_EQ(LineUpProgram().substr(0, 6), std::string("\xBA\xFC\x03\xB0\x03\xEE", 6));
}

TEST(DosBoxAutoexec, WordsThatWouldBreakOutOfTheirLine) {
  struct Case {
    std::string text, why;
  };
  // An empty reason means the word may be used. A space passes, as in "node 1"; "x\r\nexit" would
  // add a line of its own to the batch, and a % would start a variable.
  for (const Case& c : std::vector<Case>{{"UARTECHO.COM", ""},
                                         {"38400", ""},
                                         {"C:\\DOORS\\LORD", ""},
                                         {"/srv/brenvix/node 1", ""},
                                         {"x\r\nexit", "a control character"},
                                         {"x\ty", "a control character"},
                                         {std::string("x\x7f"), "a control character"},
                                         {"\"quoted\"", "a double quote"},
                                         {"%PATH%", "a %"}}) {
    EXPECT_EQ(UnsafeForAutoexec(c.text), c.why) << c.text;
  }
}

TEST(DosProgramOnTheDrive, FoundAsDosFindsIt) {
  TempDir drive("dosdrive");
  drive.Write("Doors/Lord/start.bat", "@echo off\r\n");
  drive.Write("UARTECHO.COM", "x");
  drive.Write("game.exe", "x");
  struct Case {
    std::string name;
    std::string found;  // relative to the drive, "" for none
  };
  for (const Case& c : std::vector<Case>{{"UARTECHO.COM", "UARTECHO.COM"},
                                         {"uartecho", "UARTECHO.COM"},
                                         {"C:\\uartecho.com", "UARTECHO.COM"},
                                         {"GAME", "game.exe"},
                                         {"doors\\lord\\START.BAT", "Doors/Lord/start.bat"},
                                         {"DOORS\\LORD\\START", "Doors/Lord/start.bat"},
                                         {"START.BAT", ""},
                                         {"DOORS\\LORD", ""},
                                         {"MISSING.EXE", ""},
                                         {"", ""}}) {
    std::optional<fs::path> found = FindDosProgram(drive.path(), c.name);
    // The result is compared in the spelling on disk, which a case-sensitive file system needs:
    // doors\lord\START.BAT has to come back as Doors/Lord/start.bat.
    EXPECT_EQ(found ? fs::relative(*found, drive.path()).string() : "", c.found) << c.name;
  }
}

// PATH for one test: a directory of its own that holds a dosbox, or none.
class PathForTest {
 public:
  explicit PathForTest(bool withDosBox) : dir_("path") {
    if (withDosBox) {
      dir_.Write("dosbox", "#!/bin/sh\n");
      // The execute bit is what makes the script count as a program in a PATH search.
      fs::permissions(dir_.path() / "dosbox", fs::perms::owner_all);
    }
    const char* old = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv gave. An unset PATH yields
    // null, which a std::string cannot take, so it is kept as empty.
    saved_ = old ? old : "";
    setenv("PATH", dir_.path().c_str(), 1);
  }
  // The environment belongs to the whole process; left changed, it would reach the tests that run
  // after this one.
  ~PathForTest() { setenv("PATH", saved_.c_str(), 1); }

 private:
  TempDir dir_;
  std::string saved_;
};

// Quotes the line dosdoor itself prints to stderr, which WithoutDosBoxSaysSoInOneLine expects word
// for word; change the two together.
const std::string kNoDosBox =
    "DOSBox is not installed: the caller would read \"brenvix dosdoor: DOSBox is not "
    "installed\" and be back at the menu";

TEST(DosDoorCheck, LinesOfANode) {
  TempDir node("dosnode");
  node.Write("UARTECHO.COM", "x");
  node.Write("dos/GAME.EXE", "x");
  struct Case {
    std::vector<std::string> words;
    bool dosboxThere;
    std::vector<std::string> problems;
  };
  // With no --drive the node's directory itself is drive C:, so that is the path the message
  // names.
  const std::string missing =
      "no GONE.EXE in the DOS door's drive C: (" + node.path().string() + ")";
  // An empty list means no complaint. C=dos is taken relative to the node, which is how GAME finds
  // dos/GAME.EXE. A placeholder such as %3 has no value yet and is not looked up. Lines that start
  // no DOS door pass even where DOSBox is missing.
  for (const Case& c : std::vector<Case>{
           {{"brenvix", "dosdoor", "--", "UARTECHO.COM", "%1"}, true, {}},
           {{"brenvix", "dosdoor", "--", "UARTECHO.COM", "%1"}, false, {kNoDosBox}},
           {{"BRENVIX", "dosdoor", "--serial", "bios", "--", "uartecho"}, true, {}},
           {{"brenvix", "dosdoor", "--drive", "C=dos", "--", "GAME"}, true, {}},
           {{"brenvix", "dosdoor", "--", "GONE.EXE"}, true, {missing}},
           {{"brenvix", "dosdoor", "--", "%3"}, true, {}},
           {{"brenvix", "dosdoor", "--cycles", "5000"},
            true,
            {"no DOS command after \"--\" for brenvix dosdoor"}},
           {{"dosbox", "-conf", "door.conf"},
            true,
            {"starts dosbox without redirecting its output: its messages would reach the caller "
             "(run DOS doors with brenvix dosdoor)"}},
           {{"dosbox", "-conf", "door.conf", ">dosbox.log"}, true, {}},
           {{"guess", "%1", "%2"}, false, {}},
           {{"brenvix", "--com1", "stdio"}, false, {}},
       }) {
    // Lives for one case only, so PATH is back to its old value before the next case sets its own.
    PathForTest path(c.dosboxThere);
    EXPECT_EQ(CheckDosDoorLine(node.path(), c.words), c.problems)
        << c.words[0] << " " << c.words[1];
  }
}

TEST(DosDoorLoopbackPort, OnlyTheNamedProcessOwnsTheConnection) {
  LoopbackListener listener = OpenLoopbackListener();
  ASSERT_GE(listener.fd, 0);
  EXPECT_NE(listener.port, 0);
  // Carries one byte from the child once it has connected, so the parent goes on only when there
  // is a connection to accept.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    // The connecting process holds its socket until it is killed.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(listener.port);
    // _exit leaves without the exit handlers and buffered output the child copied from the test
    // process.
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) _exit(1);
    [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that fails to connect ends the stream: the read
  // returns 0 and the test fails instead of hanging.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  pollfd in{listener.fd, POLLIN, 0};
  // Bounds the wait to ten seconds; accept alone would block for as long as nobody connects.
  ASSERT_EQ(poll(&in, 1, 10000), 1);
  const int connection = accept(listener.fd, nullptr, nullptr);
  ASSERT_GE(connection, 0);
  // Asked while the child is alive in pause(), since the owner of the far end can be found only
  // while a process still holds that socket.
  EXPECT_TRUE(PeerBelongsTo(connection, child));
  EXPECT_FALSE(PeerBelongsTo(connection, getpid()));  // we hold only the accepted end
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(connection);
  close(listener.fd);
}

// brenvix with exactly this environment, stdout and stderr kept.
Finished RunWithEnvironment(const std::vector<std::string>& args,
                            const std::vector<std::string>& environment, const fs::path& dir) {
  std::vector<std::string> words = {BRENVIX_BINARY};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  // The pointers lead into the strings of `words`, so the vector must not grow or change from here
  // until the spawn; the same holds for `settings`.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> settings = environment;
  for (std::string& s : settings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // Files rather than pipes: the child can write any amount without blocking while the parent sits
  // in waitpid.
  const fs::path out = dir / ".out", err = dir / ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string cwd = fs::current_path().string();
  // The child inherits the current directory, so the test process steps into `dir` for the spawn
  // and straight back after it.
  fs::current_path(dir);
  pid_t pid = -1;
  // posix_spawn takes argv[0] as a path and does not search PATH, so a PATH that holds only a test
  // directory still starts the binary.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  fs::current_path(cwd);
  posix_spawn_file_actions_destroy(&actions);
  Finished run;
  if (spawned != 0) return run;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, which no exit status can equal, so a crash is not
  // mistaken for an expected 2 or 7.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadWholeFile(out);
  run.err = ReadWholeFile(err);
  return run;
}

TEST(DosDoorCommand, WithoutDosBoxSaysSoInOneLine) {
  TempDir node("dosnode");
  node.Write("UARTECHO.COM", "x");
  // The node's directory is the whole PATH and holds no dosbox, so one installed on the host
  // cannot be found.
  const Finished run = RunWithEnvironment({"dosdoor", "--", "UARTECHO.COM", "38400"},
                                          {"PATH=" + node.path().string()}, node.path());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "brenvix dosdoor: DOSBox is not installed\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(node.Has("dosbox.log"));
}

TEST(DosDoorCommand, BadWordsEndItBeforeAnythingStarts) {
  TempDir node("dosnode");
  node.Write("dosbox", "#!/bin/sh\ntouch ran\n");
  fs::permissions(node.path() / "dosbox", fs::perms::owner_all);
  node.Write("UARTECHO.COM", "x");
  const std::string path = "PATH=" + node.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each case names the exact complaint. Words are counted from the program: UARTECHO.COM is word
  // 1 and x%PATH% is word 2.
  for (const Case& c : std::vector<Case>{
           {{"dosdoor", "--", "GONE.EXE"},
            "brenvix dosdoor: no GONE.EXE in C: (" + node.path().string() + ")\n"},
           {{"dosdoor", "--", "UARTECHO.COM", "x%PATH%"},
            "brenvix dosdoor: word 2 of the command holds a %\n"},
           {{"dosdoor", "--drive", "C=missing", "--", "UARTECHO.COM"},
            "brenvix dosdoor: " + (node.path() / "missing").string() + " is no directory\n"},
       }) {
    const Finished run = RunWithEnvironment(c.args, {path}, node.path());
    EXPECT_EQ(run.status, 2) << c.args.back();
    EXPECT_EQ(run.err, c.err);
  }
  // Mistakes in the options themselves: no command at all, a drive other than C, an unknown serial
  // kind. Only the pointer to the help is compared, not the full wording.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"dosdoor"},
                                             {"dosdoor", "--drive", "D=x", "--", "UARTECHO.COM"},
                                             {"dosdoor", "--serial", "modem", "--", "X"}}) {
    const Finished run = RunWithEnvironment(args, {path}, node.path());
    EXPECT_EQ(run.status, 2) << args.back();
    EXPECT_NE(run.err.find("see brenvix --help"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(node.Has("ran"));  // DOSBox was never started
}

TEST(DosDoorCommand, PassesDosBoxsStatusOnAndSweepsWhatAKilledDosdoorLeft) {
  TempDir node("dosnode");
  TempDir tmp("dostmp");
  // A DOSBox that ends at once with status 7.
  node.Write("dosbox", "#!/bin/sh\nexit 7\n");
  fs::permissions(node.path() / "dosbox", fs::perms::owner_all);
  node.Write("UARTECHO.COM", "x");
  // One left by a dosdoor that is gone (a child of ours, already reaped), one of a live one.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Until it is reaped, an ended child stays a zombie whose process id still exists, and its
  // directory could pass for that of a live dosdoor.
  waitpid(gone, nullptr, 0);
  // The process id in the name tells whose directory it is. The second name carries this test's
  // own id, which is alive throughout the run.
  const std::string left = "brenvix-dosdoor-" + std::to_string(gone) + "-AbCdEf";
  const std::string live = "brenvix-dosdoor-" + std::to_string(getpid()) + "-GhIjKl";
  tmp.Write(left + "/dosbox.conf", "x");
  tmp.Write(live + "/dosbox.conf", "x");
  // TMPDIR points the run at `tmp`, so the sweep meets just the two directories made above and the
  // one the run makes for itself.
  const Finished run = RunWithEnvironment(
      {"dosdoor", "--", "UARTECHO.COM"},
      {"PATH=" + node.path().string(), "TMPDIR=" + tmp.path().string()}, node.path());
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(tmp.Has(left));
  EXPECT_TRUE(tmp.Has(live));
  // Its own directory went with it.
  std::vector<std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(tmp.path())) {
    entries.push_back(entry.path().filename().string());
  }
  // An exact list: a leftover of the finished run would show up as a second entry beside the live
  // one.
  EXPECT_EQ(entries, std::vector<std::string>{live});
  // The log exists even though this DOSBox printed nothing, unlike in the run where no DOSBox was
  // found.
  EXPECT_TRUE(node.Has("dosbox.log"));
}

}  // namespace
}  // namespace brenvix
