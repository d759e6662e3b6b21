// ftscan's command line as a user meets it: exit codes and first lines,
// numbered and streamed images, JSON, memory images for the simulator, and
// its memory use over a long capture.
#include "tools/FtscanRun.h"

#ifdef FTSCAN_PATH

#include <gmock/gmock.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/sim/Simulator.h"

namespace ftscan::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Text without a newline comes back whole: find gives npos, and substr takes that as "to the end".
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// std::getline drops the newline and yields no extra empty entry after a final one, so twelve
// printed lines give exactly twelve elements.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Table-driven: every row is a separate process started through run, and a failing row is named by
// its full command line in `where`, so the loop goes on to the remaining rows.
TEST_F(FtscanTest, CommandLinesGiveTheirExitCodeAndFirstLine) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string line;     // the first line of standard output, or of standard error on a failure
        bool prefix = false;  // `line` starts the first line
    };
    // The rows share one folder and one persisted memory.bin, so a row that writes is seen by the
    // rows after it; keep that in mind when adding one before the memory reads. In this table code
    // 2 goes with a command line that is refused, and 1 with a valid request that cannot be
    // carried out: `--reader 9` lies outside 0 to 6 and gives 2, while `--reader 1` is in range
    // but not attached and gives 1.
    const Case cases[] = {
        {{"--version"}, 0, "ftscan 0.1.0 (ftreader 0.1.0; backends: simulator", true},
        {{}, 2, "ftscan: a command is needed: list, info, capture, block, text, memory, password, sim,", true},
        {{"lst"}, 2, "ftscan: unknown command 'lst'; did you mean 'list'? (see ftscan --help)"},
        {{"--reader", "0", "captur"}, 2, "ftscan: unknown command 'captur'; did you mean 'capture'? (see ftscan --help)"},
        {{"block", "sett"}, 2, "ftscan: unknown command 'sett'; did you mean 'block set'? (see ftscan block --help)"},
        {{"frobnicate"}, 2, "ftscan: unknown command 'frobnicate'; the commands of ftscan are list, info,", true},
        {{"block"}, 2, "ftscan: block needs a command: set, write, read (see ftscan block --help)"},
        {{"info", "--bogus"}, 2, "ftscan: the following argument was not expected: --bogus (see ftscan info --help)"},
        {{"capture", "-n", "0"}, 2, "ftscan: --count: value 0 not in range 1 to 1000000 (see ftscan capture --help)"},
        {{"capture", "--mode", "sharp"}, 2,
         "ftscan: --mode: sharp not in {finished,corrected,raw} (see ftscan capture --help)"},
        {{"--reader", "9", "info"}, 2, "ftscan: --reader 9: an index goes from 0 to 6"},
        {{"--reader", "1", "info"}, 1, "ftscan: cannot open reader 1: no reader attached or it could not be opened"},
        {{"info", "--reader", "1"}, 1, "ftscan: cannot open reader 1: no reader attached or it could not be opened"},
        {{"--reader", "0", "info"}, 0, "reader 0: Fingerprint Reader (simulated)"},
        {{"--json", "info"}, 0, "{\"index\":0,\"friendly_name\":\"Fingerprint Reader (simulated)\",", true},
        {{"block", "read", "--json"}, 0, "{\"bytes\":[170,0,40,0,44,1,144,1,", true},
        {{"--json", "memory", "read", "300", "4"}, 0, "{\"address\":300,\"bytes\":[255,255,255,255]}"},
        {{"capture", "-o", "missing/finger.png"}, 1, "ftscan: -o missing/finger.png: the folder missing does not exist"},
        {{"capture", "-o", "f{n:x}.png"}, 2,
         "ftscan: -o f{n:x}.png: write the image number as {n} or {n:0W} with W from 1 to 9"},
        {{"capture", "--json", "-o", "-"}, 2, "ftscan: -o - writes the images to standard output: leave out --json"},
        {{"capture", "--stdout-format", "pgm"}, 2, "ftscan: --stdout-format is for -o - only; a file's name tells its format"},
        {{"text", "set", "hi"}, 0, "text of reader 0 written (2 bytes)"},
        {{"sim", "memory"}, 2, "ftscan: --output is required (see ftscan sim memory --help)"},
        {{"sim", "memory", "-o", "memory.bin"}, 1,
         "ftscan: memory.bin exists: it may hold a reader's memory (--force replaces it)"},
        {{"sim", "memory", "-o", "m.bin", "--calibration", "round"}, 2, "ftscan: --calibration: round not in", true},
    };
    for (const Case& c : cases) {
        const RunResult result = run(c.args);
        std::string where = "ftscan";
        for (const std::string& arg : c.args) where += " " + arg;
        EXPECT_EQ(result.exitCode, c.exitCode) << where << "\n" << result.err;
        // The expected line is looked for on standard output only when code 0 is expected; a
        // failure has to explain itself on standard error.
        const std::string got = firstLine(c.exitCode == 0 ? result.out : result.err);
        if (c.prefix) {
            EXPECT_THAT(got, StartsWith(c.line)) << where;
        } else {
            EXPECT_EQ(got, c.line) << where;
        }
        // A refusal has to be one line in total. Without this count, a usage text printed after a
        // correct first line would go unnoticed.
        if (c.exitCode != 0) EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << where;
    }
}

TEST_F(FtscanTest, TheSimulatorWarnsAboutAStrayReaderAndABadDefaultPassword) {
    const std::string stray = writeProfile("stray.ini",
                                           "[device.0]\nvid = 1234\npid = 0001\nfriendly_name = Odd one\n"
                                           "[device.1]\nmemory = memory.bin\n");
    // Eight characters where exactly six are required, so the library has to ignore the value and
    // say so.
    extraEnvironment_ = {"FTREADER_DEFAULT_PASSWORD=SECRET77"};
    const RunResult result = runWith(stray, {"list"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The whole of standard error is compared, so both warnings must appear once, in this order,
    // with nothing between or after them.
    EXPECT_EQ(result.err,
              "ftreader: warning: FTREADER_DEFAULT_PASSWORD is ignored: it must be exactly six characters, so the "
              "library's own default password applies\n"
              "ftreader: warning: " + path("stray.ini") + ":2: [device.0] has the USB id 1234:0001, which is no "
              "reader's: hosts will not see it (give it kind = camera, or a reader's vid and pid)\n");
    EXPECT_EQ(firstLine(result.out), "-  Odd one  1234:0001  5&1a2b3c4d&0&1  not a reader's USB id, so not a reader to "
                                     "the library");
    // The rejected value must not be repeated in either stream, since it may be a real password
    // that was mistyped.
    EXPECT_THAT(result.out + result.err, ::testing::Not(HasSubstr("SECRET77")));
}

// Two ways to number files are covered: plain {n}, whose width follows the count, and {n:0W},
// whose width is fixed by the pattern.
TEST_F(FtscanTest, ImageNumbersArePaddedToTheCountAndEachImageIsOneJsonLine) {
    RunResult result = run({"--json", "capture", "--mode", "raw", "--count", "12", "-o", "w{n}.pgm"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> json = lines(result.out);
    ASSERT_EQ(json.size(), 12u);
    for (int n = 1; n <= 12; ++n) {
        // A count of 12 has two digits, so the names run from w01.pgm to w12.pgm.
        const std::string name = (n < 10 ? "w0" : "w") + std::to_string(n) + ".pgm";
        EXPECT_TRUE(fs::exists(dir() / name)) << name;
        // Line n - 1 must describe image n, which also checks that the lines come out in capture
        // order. The match stops before the value of `seconds`, because that differs from run to
        // run.
        EXPECT_THAT(json[n - 1], StartsWith("{\"file\":\"" + name + "\",\"number\":" + std::to_string(n) +
                                            ",\"width\":300,\"height\":400,\"dpi\":500,\"mode\":\"raw\",\"seconds\":"));
    }

    // Here the pattern's own width wins: a count of 2 would need one digit, yet {n:03} gives v001
    // and v002.
    result = run({"capture", "--mode", "raw", "--count", "2", "-o", "v{n:03}.bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out,
              "wrote v001.bmp (640 x 480 camera frame holding the 300 x 400 window at x 170, y 40)\n"
              "wrote v002.bmp (640 x 480 camera frame holding the 300 x 400 window at x 170, y 40)\n");
    // 54 header bytes plus 640 * 480 * 3 = 921600 bytes of pixels: the BMP holds the full camera
    // frame, not just the 300 x 400 window.
    EXPECT_EQ(fs::file_size(dir() / "v002.bmp"), 54u + 921600u);
}

TEST_F(FtscanTest, DashWritesTheImageToStandardOutput) {
    RunResult result = run({"capture", "-o", "-", "--stdout-format", "pgm"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, StartsWith("P5\n# 500 dpi\n300 360\n255\n"));
    // The exact size, header plus 300 * 360 = 108000 pixel bytes, shows that no message was mixed
    // into the image data on standard output.
    EXPECT_EQ(result.out.size(), std::string("P5\n# 500 dpi\n300 360\n255\n").size() + 300u * 360u);

    result = run({"capture", "-o", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // With no --stdout-format the stream must begin with the eight-byte PNG signature.
    EXPECT_THAT(result.out, StartsWith("\x89PNG\r\n\x1a\n"));
}

// /dev/full accepts being opened but fails writes with ENOSPC, so the error shows up only when
// output is written or flushed. A command that ignored the state of its stream would still exit
// with 0 here.
TEST_F(FtscanTest, AnOutputThatCannotBeWrittenFailsTheCommand) {
    const std::vector<std::vector<std::string>> commands = {
        {"list"}, {"info"}, {"block", "read"}, {"--json", "memory", "read", "300", "16"},
        {"capture", "-o", "-"}, {"--version"}};
    for (const std::vector<std::string>& args : commands) {
        // start is called directly because runWith sends standard output to a file of the test's
        // own. finish leaves `out` empty for such a run, so only the exit code and standard error
        // can be checked.
        const RunResult result = finish(start(readerProfile_, args, "/dev/full"));
        EXPECT_EQ(result.exitCode, 1) << args.front();
        EXPECT_THAT(result.err, HasSubstr("No space left on device")) << args.front();
        // One message per command, however many writes failed.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
}

TEST_F(FtscanTest, WritesToAReaderWithoutPersistSayTheyEndWithTheProcess) {
    // The same memory.bin as in the standard profile, but without `persist = true`; that missing
    // line is what brings up the note.
    const std::string transient = writeProfile("transient.ini", "[device.0]\nmemory = memory.bin\nfps = 0\n");
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"text", "set", "kept a while"}, {"block", "set", "x=160"},
                                               {"memory", "write", "300", "01"}}) {
        RunResult result = runWith(transient, args);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The note goes to standard error and the exit code stays 0, so scripts that read standard
        // output are not disturbed.
        EXPECT_EQ(result.err,
                  "ftscan: note: reader 0 is simulated without persist: the change ends with this process (give its "
                  "profile memory = FILE and persist = true to keep it)\n");
        result = run(args);  // the persisted reader: no note
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }
}

// Each image is tried out as well as written: a profile is pointed at it, then info and capture
// run against the simulated reader that uses it.
TEST_F(FtscanTest, SimMemoryWritesACalibratedMemoryImageForEachCalibration) {
    RunResult result = run({"sim", "memory", "-o", "default.bin"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "wrote default.bin (65536 bytes, default calibration, erased password area)\n");
    // Comparing inside EXPECT_TRUE keeps the bytes of two 65536-byte images out of the failure
    // message.
    EXPECT_TRUE(readFile("default.bin") == ftreader::sim::Simulator::defaultMemory());

    // One word serves as option value, file name and stored text. Finding it again in the output
    // of info proves that the profile loaded this very image and not memory.bin.
    for (const std::string calibration : {"trapezoid", "quadrilateral", "keystone", "inverted"}) {
        const std::string file = calibration + ".bin";
        result = run({"sim", "memory", "-o", file, "--calibration", calibration, "--text", calibration});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_EQ(readFile(file).size(), 65536u);
        const std::string profile =
            writeProfile(calibration + ".ini", "[device.0]\nmemory = " + file + "\nfps = 0\n");
        result = runWith(profile, {"info"});
        EXPECT_EQ(result.exitCode, 0) << calibration << ": " << result.err;
        EXPECT_THAT(result.out, HasSubstr("information block: verified")) << calibration;
        EXPECT_THAT(result.out, HasSubstr("text: \"" + calibration + "\"")) << calibration;
        // Only success is asked for: a finished image must come out within the timeout under each
        // calibration. Its pixels are not compared.
        result = runWith(profile, {"capture", "-o", calibration + ".pgm", "--timeout", "20"});
        EXPECT_EQ(result.exitCode, 0) << calibration << ": " << result.err;
    }

    // --force replaces a file; without it an existing file stays as it was.
    const std::vector<std::uint8_t> before = readFile("keystone.bin");
    // keystone.bin has held its own calibration and text since the loop above, so it can equal the
    // default memory further down only if --force really replaced it.
    EXPECT_EQ(run({"sim", "memory", "-o", "keystone.bin"}).exitCode, 1);
    EXPECT_TRUE(readFile("keystone.bin") == before);
    EXPECT_EQ(run({"sim", "memory", "-o", "keystone.bin", "--force"}).exitCode, 0);
    EXPECT_TRUE(readFile("keystone.bin") == ftreader::sim::Simulator::defaultMemory());
}

// Thirty raw frames recorded through ftscan replay to the finished image
// that the live reader gives, also with unpadded names (natural order).
TEST_F(FtscanTest, RecordedRawFramesReplayToTheSameFinishedImage) {
    // The folder has to exist before the capture, because ftscan refuses an output path whose
    // folder is missing.
    fs::create_directory(dir() / "frames");
    // A count of 30 pads the names to two digits, frame01.bmp to frame30.bmp, so in this folder
    // alphabetical order is also recording order.
    RunResult result = run({"capture", "--mode", "raw", "--count", "30", "-o", "frames/frame{n}.bmp"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The reference image comes from the live simulated reader, whose memory.bin holds the default
    // memory written by SetUp.
    result = run({"capture", "-o", "live.pgm", "--timeout", "20"});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    fs::create_directory(dir() / "unpadded");
    for (int n = 1; n <= 30; ++n) {
        const std::string padded = (n < 10 ? "frame0" : "frame") + std::to_string(n) + ".bmp";
        // Without padding, a plain alphabetical sort would put frame10.bmp before frame2.bmp and
        // replay the finger in the wrong order.
        fs::copy_file(dir() / "frames" / padded, dir() / "unpadded" / ("frame" + std::to_string(n) + ".bmp"));
    }
    for (const std::string folder : {"frames", "unpadded"}) {
        // The replaying device gets the same default memory as the live one. A different
        // calibration would change the finished image, and the byte comparison below would fail
        // for a reason unrelated to the frames.
        writeFile(folder + ".bin", ftreader::sim::Simulator::defaultMemory());
        const std::string profile = writeProfile(
            folder + ".ini", "[device.0]\nmemory = " + folder + ".bin\nframes = " + folder + "\nfps = 0\n");
        result = runWith(profile, {"capture", "-o", folder + ".pgm", "--timeout", "20"});
        ASSERT_EQ(result.exitCode, 0) << folder << ": " << result.err;
        EXPECT_TRUE(readFile(folder + ".pgm") == readFile("live.pgm")) << folder;
    }
}

// ftscan on a terminal (a pseudo-terminal here): what it writes there, and
// the input it is given when `prompt` appears. Gives up after 20 s.
struct TerminalRun {
    // Stays -1 when no pseudo-terminal could be made or the program was ended by a signal, so it
    // matches no real exit code.
    int exitCode = -1;
    std::string screen;
};

// forkpty gives the child a terminal as its standard input, output and error, and the parent plays
// the user on the other end: it collects all output in `screen` and types `answer` once. Standard
// output and standard error arrive mixed in that one string.
TerminalRun runOnTerminal(const std::string& folder, const std::string& profile, const std::vector<std::string>& args,
                          const std::string& prompt, const std::string& answer) {
    TerminalRun run;
    std::vector<std::string> argStrings{FTSCAN_PATH};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // putenv keeps the pointer instead of copying the text, so this string has to live until
    // execv; it is built before the fork for the child to use.
    const std::string simulator = "FTREADER_SIMULATOR=" + profile;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        // Relative output names such as t1.png must land in the test's folder.
        if (chdir(folder.c_str()) != 0) _exit(126);
        putenv(const_cast<char*>(simulator.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool answered = false;
    for (;;) {
        // Checked on each pass, so a program that keeps writing is stopped just like one that
        // hangs silently.
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd ready{terminal, POLLIN, 0};
        // The 100 ms wait brings a silent program back to the deadline check; an interrupted poll
        // is simply tried again.
        if (poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        // On Linux this read fails with EIO once the child's side is closed, so the normal end is
        // a negative result rather than 0.
        if (got <= 0) break;  // the program ended and closed the terminal
        run.screen.append(buffer, static_cast<std::size_t>(got));
        // The whole screen is searched because the prompt may be split between two reads. It then
        // stays in `screen` and would match again on later passes, hence the flag.
        if (!answered && run.screen.find(prompt) != std::string::npos) {
            answered = true;
            if (write(terminal, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
        }
    }
    // Closing comes before the wait: after an early break the program may still be running, and
    // losing its terminal sends it a hangup instead of leaving both sides waiting.
    close(terminal);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

TEST_F(FtscanTest, OnATerminalCaptureAsksForARefusedPasswordAndShowsOneStatusLine) {
    // The second input line becomes the reader's password and is what the terminal run types at
    // the prompt. This relies on the profile's `persist = true`, because the change and the
    // capture are separate processes.
    ASSERT_EQ(run({"password", "change", "--password-stdin"}, "471352\nQ7x-2a\n").exitCode, 0);
    const TerminalRun result = runOnTerminal(dir().string(), readerProfile_, {"capture", "-n", "2", "-o", "t{n}.png"},
                                             "password of reader 0: ", "Q7x-2a\n");
    EXPECT_EQ(result.exitCode, 0) << result.screen;
    // The terminal turns each "\n" into "\r\n", so text matched across a line end needs both
    // characters.
    EXPECT_THAT(result.screen, HasSubstr("reader 0 has a password of its own\r\n"));
    EXPECT_THAT(result.screen, Not(HasSubstr("Q7x-2a")));  // no echo
    // The status line is rewritten in place, and cleared before other lines.
    EXPECT_THAT(result.screen, HasSubstr("\r\033[Kplace a finger on reader 0 (0 of 2 captured)"));
    EXPECT_THAT(result.screen, HasSubstr("\r\033[Klift your finger, then place it again on reader 0 (1 of 2 captured)"));
    // "\r" returns to the start of the line and "\033[K" erases the rest of it, so nothing of a
    // longer status remains behind the shorter message.
    EXPECT_THAT(result.screen, HasSubstr("\r\033[Kwrote t2.png (300 x 360, 500 dpi)"));
    EXPECT_TRUE(fs::exists(dir() / "t1.png"));
    EXPECT_TRUE(fs::exists(dir() / "t2.png"));
}

// The images wait in a small queue while they are encoded: a long capture
// whose encoding is slower than the reader needs no more memory than a
// short one. (Queueing every image, 400 window images held 48 MB.)
TEST_F(FtscanTest, MemoryStaysFlatForALargeCount) {
    // Under AddressSanitizer freed memory waits in a quarantine, which would
    // be measured instead; without one the measure is the program's own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The inherited options are kept and the new one is appended, where it overrides an earlier
    // setting of the same name. When the variable is unset the value merely starts with a
    // separator.
    extraEnvironment_ = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":quarantine_size_mb=0"};
    // With `-o -` the images go to /dev/null, so neither disk space nor this process's memory
    // depends on the count.
    const RunResult few = finish(start(readerProfile_, {"capture", "--mode", "raw", "--count", "10", "-o", "-"},
                                       "/dev/null"));
    ASSERT_EQ(few.exitCode, 0) << few.err;
    const RunResult many = finish(start(readerProfile_, {"capture", "--mode", "raw", "--count", "400", "-o", "-"},
                                        "/dev/null"));
    ASSERT_EQ(many.exitCode, 0) << many.err;
    RecordProperty("peak_kilobytes_10_images", static_cast<int>(few.peakKilobytes));
    RecordProperty("peak_kilobytes_400_images", static_cast<int>(many.peakKilobytes));
    // The difference of two runs cancels what the program needs anyway. Holding the 390 extra
    // images of 300 * 400 bytes would add about 45700 KB, far over the limit of 16384 KB, while a
    // small queue stays well below it.
    EXPECT_LT(many.peakKilobytes - few.peakKilobytes, 16 * 1024)
        << "10 images: " << few.peakKilobytes << " KB, 400 images: " << many.peakKilobytes << " KB";
}

}  // namespace
}  // namespace ftscan::test

#endif  // FTSCAN_PATH
