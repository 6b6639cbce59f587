// Whole files only, one name one file, and the real cause of every failure:
// full and read-only disks, names that cannot be written, killed programs,
// two sources or two programs aiming at one name, and a log file named by a
// slip of the hand. The sources stay intact, no broken file ever sits under
// a final name, and the message names the file and the cause.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "fixturegen.h"
#include "media_check.h"
#include "output_file.h"
#include "profile_catalogue.h"
#include "run_controller.h"
#include "test_support.h"

extern "C" {
#include <libavutil/error.h>
}

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The counter is shared by all the calls in this process, whatever the name, so two calls never
// get the same path: a first call for "full" ends in whole-full-0 and a next one for "cause" in
// whole-cause-1. Tests that compare a whole folder listing rely on starting from a folder of their
// own.
std::string NewFolder(const std::string& name) {
    static int counter = 0;
    const std::string path = ScratchPath("whole-" + name + "-" + std::to_string(counter++));
    fs::create_directories(path);
    return path;
}

// Binary, so the bytes come back unchanged. A file that cannot be opened gives an empty string,
// not an error, so a comparison with non-empty text also proves that the file is there.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream is a temporary, so it is flushed and closed at the
// end of the statement, and the next line can already read the bytes or set the file's time.
void WriteAll(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every name in the folder, hidden ones included.
std::vector<std::string> Names(const std::string& folder) {
    // The directory iterator promises no order, so the names are sorted before tests compare them
    // with a fixed list. The order is by byte: "avi_mpeg4_mp3 (2).mp4" comes before
    // "avi_mpeg4_mp3.mp4", because a space sorts before a dot. Subfolders are listed too.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Loads the catalogue afresh on each call and applies the profile on top of reset settings, so a
// change one test makes to its settings does not reach another.
OutputSettings Profile(int number) {
    ProfileCatalogue catalogue(std::string(CORVANE_SETTING_FOLDER));
    catalogue.load_profiles();
    OutputSettings s;
    s.reset();
    catalogue.apply_profile(number, s);
    return s;
}

// Runs one conversion in this process, through a controller of its own. Consent to replace is on
// unless the caller says otherwise. The tests expect profile 1 to give a .wmv and profile 2 an
// .mp4, named after the source's stem.
RunOutcome Convert(const std::string& source, const std::string& folder, int profile = 2, bool replace = true) {
    RunRequest request;
    request.source = source;
    request.settings = Profile(profile);
    request.outputFolder = folder;
    request.overwrite = replace;
    request.threads = 1;
    RunController controller;
    return controller.Run(request);
}

// The disk fills after `bytes`: through the engine's own byte stream.
struct FullAfter {
    // The injected failure is set through a free function and outlives any one run, so it is tied
    // to a scope here. The destructor's -1 and 0 take it away again, also when a fatal assertion
    // leaves the test early; otherwise later tests in this process could meet a full disk.
    explicit FullAfter(int64_t bytes) { EngineInjectWriteFailure(bytes, AVERROR(ENOSPC)); }
    ~FullAfter() { EngineInjectWriteFailure(-1, 0); }
};

// A small file system of our own, when this machine lets the test make one.
class Tmpfs {
public:
    // The folder must exist already, since it is the mount point. Mounting usually needs root, so
    // a failure is an expected result here: the caller asks Mounted() and skips, with Why() as the
    // reason.
    Tmpfs(const std::string& folder, const char* options) : folder_(folder) {
        mounted_ = mount("corvane-test", folder.c_str(), "tmpfs", 0, options) == 0;
        // errno is read straight after mount, before another library call can change it.
        why_ = mounted_ ? "" : strerror(errno);
    }
    ~Tmpfs() {
        // Only a mount that was made is undone. MNT_DETACH takes the file system out of the folder
        // at once, even if something still has a file open on it, where a plain unmount would fail
        // as busy.
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string folder_, why_;
    bool mounted_ = false;
};

}  // namespace

// ---- the engine keeps the cause ----

TEST(EngineCauseTest, AWriteFailureIsKeptWithTheLibrarysWords) {
    // The limit of 30000 bytes lets the output be opened and begun, so the failure comes from
    // writing and not from opening. The cause must then hold the kind, the negative error code,
    // the library's text and the output path, each in its own field.
    const std::string out = ScratchPath("cause.mp4");
    FullAfter full(30000);
    EngineCapture cap;
    EXPECT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), "-vcodec", "libx264", out}), 1) << cap.err;
    const EngineCause cause = EngineLastCause();
    EXPECT_EQ(cause.kind, EngineCauseKind::CannotWriteOutput);
    EXPECT_EQ(cause.code, AVERROR(ENOSPC));
    EXPECT_EQ(cause.libraryText, "No space left on device");
    EXPECT_EQ(cause.file, out);
    EXPECT_NE(cap.err.find("No space left on device"), std::string::npos) << "the log says it too";
}

// Each half has its own block, so each run gets a fresh capture and the second half's search in
// the log cannot match text from the first run.
TEST(EngineCauseTest, AGoodRunHasNoCauseAndAnUnwritablePlaceHasItsOwn) {
    {
        EngineCapture cap;
        ASSERT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), ScratchPath("fine.wmv")}), 0) << cap.err;
        EXPECT_EQ(EngineLastCause().kind, EngineCauseKind::None);
        EXPECT_EQ(EngineLastCause().code, 0);
    }
    {
        // The output path is an existing folder. Its name has no extension to tell the format by,
        // so "-f asf" gives it; without that the run could fail over the format before it ever
        // tried to open the path.
        const std::string folder = NewFolder("isdir");
        EngineCapture cap;
        EXPECT_EQ(RunEngine({"-y", "-i", Clip("avi_mpeg4_mp3"), "-f", "asf", folder}), 1);
        const EngineCause cause = EngineLastCause();
        EXPECT_EQ(cause.kind, EngineCauseKind::CannotWriteOutput);
        EXPECT_EQ(cause.file, folder);
        EXPECT_EQ(cause.libraryText, "Is a directory");
        EXPECT_NE(cap.err.find("Must supply at least one output file"), std::string::npos) << "still logged";
    }
}

// ---- whole files through the run controller ----

TEST(WholeFileTest, AFullDiskLeavesTheOldFileAndNothingHalfWritten) {
    // Both containers are tried. The folder and the FullAfter object are made anew on each turn,
    // so the second profile starts with its own 40000 bytes and not with what the first one left.
    for (int profile : {1, 2}) {
        SCOPED_TRACE(profile == 1 ? "wmv" : "mp4");
        const std::string folder = NewFolder("full");
        const std::string source = Clip("avi_mpeg4_mp3");
        // This is the name the run works out by itself from the source's stem and the profile's
        // extension. It has to match exactly, or the old file would not stand in the run's way and
        // the test would prove nothing.
        const std::string final = folder + "/avi_mpeg4_mp3." + (profile == 1 ? "wmv" : "mp4");
        WriteAll(final, "an earlier run's good file");
        FullAfter full(40000);
        const RunOutcome o = Convert(source, folder, profile);
        EXPECT_EQ(o.status, RunStatus::Failed);
        // The cause names the final file, which is the name the person knows, and not a temporary
        // one.
        EXPECT_EQ(o.cause, final + ": No space left on device");
        EXPECT_EQ(ReadAll(final), "an earlier run's good file");
        // Names lists hidden files too, so a temporary or a lock left behind by the failed run
        // would show up here as an extra entry.
        EXPECT_EQ(Names(folder), std::vector<std::string>{fs::path(final).filename().string()});
        EXPECT_TRUE(FileExists(source));
    }
}

// The same failure without injection: a tmpfs of 64 KiB is mounted over the test's folder and
// really fills up. The mount stays until the end of the test, so the last check looks at the small
// file system and not at the folder beneath it.
TEST(WholeFileTest, ARealFullDiskIsNamed) {
    const std::string folder = NewFolder("tmpfs");
    Tmpfs small(folder, "size=64k");
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a small file system here (" << small.Why() << ")";
    const RunOutcome o = Convert(Clip("avi_mpeg4_mp3"), folder, 2);
    EXPECT_EQ(o.status, RunStatus::Failed);
    EXPECT_NE(o.cause.find("No space left on device"), std::string::npos) << o.cause;
    EXPECT_NE(o.cause.find(folder + "/avi_mpeg4_mp3.mp4"), std::string::npos) << o.cause;
    EXPECT_TRUE(Names(folder).empty());
}

TEST(WholeFileTest, UnwritablePlacesAreNamedBeforeAnythingIsConverted) {
    const std::string source = Clip("avi_mpeg4_mp3");
    {
        SCOPED_TRACE("an output name that is a folder");
        const std::string folder = NewFolder("named");
        // Convert gives consent to replace by default, but that consent is for a file: a folder
        // under the output's name is still a failure.
        fs::create_directory(folder + "/avi_mpeg4_mp3.mp4");
        const RunOutcome o = Convert(source, folder);
        EXPECT_EQ(o.status, RunStatus::Failed);
        EXPECT_EQ(o.cause, folder + "/avi_mpeg4_mp3.mp4: Is a directory");
    }
    {
        SCOPED_TRACE("a name too long for the file system");
        const std::string folder = NewFolder("long");
        // 252 letters and ".av" make 255 bytes, the longest name common Linux file systems take,
        // so the source itself can be made. The output swaps ".av" for ".mp4" and comes to 256
        // bytes, one too many.
        const std::string longSource = folder + "/" + std::string(252, 'n') + ".av";
        fs::copy_file(source, longSource);
        const RunOutcome o = Convert(longSource, NewFolder("long-out"));
        EXPECT_EQ(o.status, RunStatus::Failed);
        EXPECT_NE(o.cause.find("File name too long"), std::string::npos) << o.cause;
    }
    {
        SCOPED_TRACE("a read-only folder");
        const std::string folder = NewFolder("readonly");
        // Declared outside the branch so that the mount lasts through the conversion below. It
        // stays null when permissions are used instead, and the end of the block tests that to
        // know what to put back.
        std::unique_ptr<Tmpfs> ro;
        std::string expected = "Permission denied";
        if (geteuid() == 0) {
            // Permissions do not stop root: a read-only file system does.
            ro = std::make_unique<Tmpfs>(folder, "ro");
            // Skipping leaves the whole test, but this is its last block, so the folder and
            // long-name checks have already run.
            if (!ro->Mounted()) GTEST_SKIP() << "root, and no read-only file system can be mounted here";
            expected = "Read-only file system";
        } else {
            // Read and search remain, so the folder can still be looked into; only creating a file
            // in it is refused.
            fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        }
        const RunOutcome o = Convert(source, folder);
        EXPECT_EQ(o.status, RunStatus::Failed);
        EXPECT_EQ(o.cause, folder + "/avi_mpeg4_mp3.mp4: " + expected);
        // Write permission is given back so that the folder can be removed later.
        if (!ro) fs::permissions(folder, fs::perms::owner_all);
    }
}

TEST(WholeFileTest, LeftoversOfKilledRunsAreCleanedOnlyWhenNobodyOwnsThem) {
    const std::string folder = NewFolder("leftovers");
    // A killed run's temporary and lock, an hour old.
    const std::string deadPart = folder + "/.corvane-999999-0.part.mp4";
    const std::string deadLock = folder + "/.corvane-0123456789abcdef.lock";
    WriteAll(deadPart, "half a file");
    WriteAll(deadLock, "");
    // Both dead files are set an hour back, so they cannot be taken for something a run has only
    // just made.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(deadPart, old);
    fs::last_write_time(deadLock, old);
    WriteAll(folder + "/.corvane-notes.txt", "not ours");  // a hidden file of the person's
    // A live run's temporary: held, so left alone.
    OutputFile live;
    // The live file below gets the same old time as the dead ones, so age alone cannot be what
    // spares it: the clean-up has to see that it is held.
    EngineCause cause;
    ASSERT_TRUE(live.Prepare(folder + "/live.mp4", false, {}, &cause)) << DescribeCause(cause);
    fs::last_write_time(live.TempPath(), old);

    CleanLeftovers(folder);
    const std::vector<std::string> names = Names(folder);
    // Single names are counted instead of comparing the whole list, because the live output keeps
    // files of its own in this folder and their names are not fixed here.
    EXPECT_EQ(std::count(names.begin(), names.end(), ".corvane-999999-0.part.mp4"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".corvane-0123456789abcdef.lock"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), ".corvane-notes.txt"), 1);
    EXPECT_TRUE(FileExists(live.TempPath()));
}

// The name is claimed by an OutputFile in this same process, which has to stay in scope while the
// conversion runs. Convert passes consent to replace, so this also shows that consent does not
// reach a name another run is holding: the result goes to "(2)" and a note says why.
TEST(WholeFileTest, ANameHeldByAnotherRunGetsTheNextFreeOne) {
    const std::string folder = NewFolder("held");
    OutputFile other;  // another conversion, mid-run
    EngineCause cause;
    ASSERT_TRUE(other.Prepare(folder + "/avi_mpeg4_mp3.mp4", false, {}, &cause)) << DescribeCause(cause);
    const RunOutcome o = Convert(Clip("avi_mpeg4_mp3"), folder);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    EXPECT_EQ(o.outputPath, folder + "/avi_mpeg4_mp3 (2).mp4");
    ASSERT_FALSE(o.plan.notes.empty());
    EXPECT_NE(o.plan.notes.front().find("another conversion is writing"), std::string::npos);
}

// ---- every failure carries its cause as data ----

namespace {

// One row of the table of failures. `setup` builds the situation and the request, and the other
// fields say what the outcome must hold, as data and as words.
struct CauseCase {
    const char* name;
    // Makes the run fail; returns the request. `folder` is the test's own.
    std::function<RunRequest(const std::string& folder)> setup;
    EngineCauseKind kind;
    // An AVERROR value where the system or the library gave the error, and 0 where the program's
    // own check refused the request. It is not compared for the NoEncoder kind.
    int code;
    // The file the cause names, from the folder; "" for none.
    std::function<std::string(const std::string& folder)> file;
    const char* words;  // in the cause as the person reads it
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages. Without
// it, it would dump the raw bytes of the struct.
void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

// Fills a request as Convert does, but hands it back unrun, so a test can change a field or add a
// progress callback first.
RunRequest RequestFor(const std::string& source, const std::string& folder, int profile = 2) {
    RunRequest request;
    request.source = source;
    request.settings = Profile(profile);
    request.outputFolder = folder;
    request.overwrite = true;
    request.threads = 1;
    return request;
}

// Also used directly as the `file` entry of the full-disk row, which is why it takes just the
// folder.
std::string Output(const std::string& folder) { return folder + "/avi_mpeg4_mp3.mp4"; }

const CauseCase kCauseCases[] = {
    {"ASourceThatIsNoMedia",
     [](const std::string& folder) {
         WriteAll(folder + "/notes.avi", "not a video at all\n");
         return RequestFor(folder + "/notes.avi", folder);
     },
     EngineCauseKind::CannotOpenSource, AVERROR_INVALIDDATA, [](const std::string& f) { return f + "/notes.avi"; },
     "could not be opened"},
    {"AMissingSource", [](const std::string& folder) { return RequestFor(folder + "/gone.avi", folder); },
     EngineCauseKind::CannotOpenSource, AVERROR(ENOENT), [](const std::string& f) { return f + "/gone.avi"; },
     "No such file or directory"},
    {"AnOutputFolderThatIsAFile",
     [](const std::string& folder) {
         WriteAll(folder + "/plain", "a file");
         return RequestFor(Clip("avi_mpeg4_mp3"), folder + "/plain");
     },
     EngineCauseKind::CannotWriteOutput, AVERROR(ENOTDIR), [](const std::string& f) { return f + "/plain"; },
     "Not a directory"},
    {"AMissingOutputFolder",
     [](const std::string& folder) { return RequestFor(Clip("avi_mpeg4_mp3"), folder + "/nowhere"); },
     EngineCauseKind::CannotWriteOutput, AVERROR(ENOENT), [](const std::string& f) { return f + "/nowhere"; },
     "No such file or directory"},
    {"TheOutputWouldBeTheSource",
     [](const std::string& folder) {
         // The copy is named clip.mp4 and profile 2 writes .mp4 into the same folder, so the
         // output's path works out to be the source's own. The request has overwrite set, and the
         // run must refuse all the same.
         fs::copy_file(Clip("avi_mpeg4_mp3"), folder + "/clip.mp4");
         return RequestFor(folder + "/clip.mp4", folder);
     },
     EngineCauseKind::CannotWriteOutput, 0, [](const std::string& f) { return f + "/clip.mp4"; },
     "would replace the source"},
    {"AnEmptyPart",
     [](const std::string& folder) {
         RunRequest r = RequestFor(Clip("avi_mpeg4_mp3"), folder);
         // Start and end are both second 1, so the part is 1 - 1 = 0 seconds long.
         r.startSeconds = 1;
         r.endSeconds = 1;
         return r;
     },
     EngineCauseKind::BadArguments, 0, [](const std::string&) { return std::string(); },
     "the part to convert is empty"},
    {"AnEncoderThatIsNotThere",
     [](const std::string& folder) {
         RunRequest r = RequestFor(Clip("avi_mpeg4_mp3"), folder);
         r.settings.video_codec = "nosuchencoder";
         return r;
     },
     EngineCauseKind::NoEncoder, 0, nullptr, "no nosuchencoder encoder is installed here"},
    {"AFullDisk",
     [](const std::string& folder) {
         // The failure is armed here and not by a FullAfter object, which would be gone when this
         // function returns, before the run starts. The fixture's TearDown disarms it.
         EngineInjectWriteFailure(30000, AVERROR(ENOSPC));
         return RequestFor(Clip("avi_mpeg4_mp3"), folder);
     },
     EngineCauseKind::CannotWriteOutput, AVERROR(ENOSPC), Output, "No space left on device"},
    // The engine writes on into the removed file: the cause is found by the
    // run, not taken from the engine's last words ("Qavg: ...").
    {"TheOutputFolderRemovedDuringTheRun",
     [](const std::string& folder) {
         // A subfolder is used, so that the run can lose its output folder while the test's own
         // folder stays.
         RunRequest r = RequestFor(Clip("avi_mpeg4_mp3"), folder + "/out");
         fs::create_directories(r.outputFolder);
         // The path is captured by value, since the callback is called after this function has
         // returned.
         r.progress = [dir = r.outputFolder](const ProgressRecord&, const ProgressFigures&) {
             // Progress is reported more than once; the check makes the later reports do nothing.
             // Linux lets a file be removed while it is open, so the engine itself gets no write
             // error from this.
             if (fs::exists(dir)) fs::remove_all(dir);
         };
         return r;
     },
     EngineCauseKind::CannotWriteOutput, AVERROR(ENOENT), [](const std::string& f) { return f + "/out"; },
     "No such file or directory"},
};

class CauseTest : public ::testing::TestWithParam<CauseCase> {
protected:
    // Runs after every case, passed or failed, and takes away the write failure that the full-disk
    // row arms, so the next case starts without it.
    void TearDown() override { EngineInjectWriteFailure(-1, 0); }
};

}  // namespace

TEST_P(CauseTest, EveryFailureNamesItsCauseAsData) {
    const CauseCase& c = GetParam();
    const std::string folder = NewFolder("cause");
    // The setup may create files, arm the write failure or attach a callback, so it is called once
    // and before the run.
    const RunRequest request = c.setup(folder);
    EngineCapture cap;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    EXPECT_EQ(o.status, RunStatus::Failed);
    EXPECT_EQ(o.failure.kind, c.kind) << EngineCauseKindName(o.failure.kind) << ": " << o.cause;
    // For a missing encoder only the kind and the words are checked; the code in that row is a
    // filler.
    if (c.kind != EngineCauseKind::NoEncoder) {
        EXPECT_EQ(o.failure.code, c.code) << o.cause;
    }
    // An empty function, as in the encoder row, means that the file is not checked at all. A
    // function returning "" is different: it demands that the cause name no file, as for the empty
    // part.
    if (c.file) {
        EXPECT_EQ(o.failure.file, c.file(folder));
    }
    // Rebuilding the text from the failure record must give the same text, so nothing in the
    // message can come from a source that the data does not hold.
    EXPECT_EQ(o.cause, DescribeCause(o.failure)) << "the words come from the data alone";
    EXPECT_NE(o.cause.find(c.words), std::string::npos) << o.cause;
    if (c.file && !c.file(folder).empty()) {
        EXPECT_NE(o.cause.find(c.file(folder)), std::string::npos) << o.cause;
    }
    // "Qavg" belongs to the encoder's closing statistics, which can be the last thing logged
    // before a run is found to have failed.
    EXPECT_EQ(o.cause.find("Qavg"), std::string::npos) << o.cause;
}

// The case's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Failures, CauseTest, ::testing::ValuesIn(kCauseCases),
                         [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// ---- names that stay names ----

namespace {

// A file somebody else puts under the output's name while the run writes.
void PutAFileThereAtTheFirstReport(RunRequest& request, const std::string& path, const std::string& bytes) {
    // Path and bytes are captured by value because the callback outlives this call. A frame number
    // above 0 means that the run has already chosen its name and is converting, and the check for
    // the file makes it a single write.
    request.progress = [path, bytes](const ProgressRecord& r, const ProgressFigures&) {
        if (r.frameNumber > 0 && !fs::exists(path)) WriteAll(path, bytes);
    };
}

}  // namespace

// The name is free when the run starts and taken when it ends. Without consent the finished file
// must move to "(2)", the outcome must report the file it left alone, and a note must tell the
// person.
TEST(NameTest, AFileThatAppearsDuringTheRunIsNeverReplacedWithoutConsent) {
    const std::string folder = NewFolder("appears");
    RunRequest request = RequestFor(Clip("avi_mpeg4_mp3"), folder);
    request.overwrite = false;
    PutAFileThereAtTheFirstReport(request, Output(folder), "somebody else's file");
    EngineCapture cap;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    EXPECT_EQ(o.outputPath, folder + "/avi_mpeg4_mp3 (2).mp4");
    EXPECT_EQ(o.leftAsItWas, Output(folder));
    EXPECT_EQ(ReadAll(Output(folder)), "somebody else's file");
    // The note about the late file is looked for at the back, since it can only be added at the
    // end of the run. A note about a name taken from the start is looked for at the front.
    ASSERT_FALSE(o.plan.notes.empty());
    EXPECT_NE(o.plan.notes.back().find("appeared during the conversion"), std::string::npos) << o.plan.notes.back();
    EXPECT_EQ(mediacheck::Inspect(o.outputPath).DecodeErrors(), 0);
    // Exactly the two videos: the temporary and lock files must be gone as well.
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"avi_mpeg4_mp3 (2).mp4", "avi_mpeg4_mp3.mp4"}));
}

// The counterpart of the test above: the same file appears during the run, but with consent it is
// replaced, the output keeps its plain name and nothing is reported as left alone.
TEST(NameTest, WithConsentTheFileUnderTheNameIsReplaced) {
    const std::string folder = NewFolder("consent");
    RunRequest request = RequestFor(Clip("avi_mpeg4_mp3"), folder);
    request.overwrite = true;
    PutAFileThereAtTheFirstReport(request, Output(folder), "an old file");
    EngineCapture cap;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    EXPECT_EQ(o.outputPath, Output(folder));
    EXPECT_TRUE(o.leftAsItWas.empty());
    EXPECT_EQ(Names(folder), std::vector<std::string>{"avi_mpeg4_mp3.mp4"});
    EXPECT_EQ(mediacheck::Inspect(o.outputPath).DecodeErrors(), 0);
}

// Here the file is there before the run starts, so the next free name is chosen while planning,
// and the note says that the old file stays.
TEST(NameTest, AFileThereWithoutConsentGetsTheNextFreeName) {
    const std::string folder = NewFolder("there");
    WriteAll(Output(folder), "there before");
    RunRequest request = RequestFor(Clip("avi_mpeg4_mp3"), folder);
    request.overwrite = false;
    EngineCapture cap;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    ASSERT_EQ(o.status, RunStatus::Finished) << o.cause;
    EXPECT_EQ(o.outputPath, folder + "/avi_mpeg4_mp3 (2).mp4");
    EXPECT_EQ(ReadAll(Output(folder)), "there before");
    ASSERT_FALSE(o.plan.notes.empty());
    EXPECT_NE(o.plan.notes.front().find("is there and stays"), std::string::npos) << o.plan.notes.front();
}

TEST(NameTest, AStoppedReplacementKeepsTheEarlierFileAndSavesTheShorterBesideIt) {
    const std::string folder = NewFolder("stopped-replace");
    WriteAll(Output(folder), "an earlier run's good file");
    RunRequest request = RequestFor(Clip("avi_mpeg4_mp3"), folder);
    request.overwrite = true;
    // Stopped a second into the source (of 2), whatever the machine's pace.
    int packets = 0;
    // The hook is a plain function with a void pointer, so the lambda captures nothing and reaches
    // the counter through that pointer. Counting packets instead of time stops the run at the same
    // place on a slow or a fast machine.
    EngineSetPumpHook(
        [](void* count) {
            // Equality and not "at least", so the abort is asked for once, on the 80th call.
            if (++*static_cast<int*>(count) == 80) EngineRequestAbort();
        },
        &packets);
    EngineCapture cap;
    RunController controller;
    const RunOutcome o = controller.Run(request);
    // The hook holds the address of a local variable, so it has to be removed before this function
    // returns, and before any assertion that could leave it early.
    EngineSetPumpHook(nullptr, nullptr);
    ASSERT_EQ(o.status, RunStatus::Stopped) << o.cause;
    EXPECT_EQ(ReadAll(Output(folder)), "an earlier run's good file");
    // A stopped run may have nothing worth keeping. Then the folder must hold just the earlier
    // file, with no temporary beside it.
    if (o.outputPath.empty()) {
        EXPECT_EQ(Names(folder), std::vector<std::string>{"avi_mpeg4_mp3.mp4"});
        return;
    }
    EXPECT_EQ(o.outputPath, folder + "/avi_mpeg4_mp3 (2).mp4");
    EXPECT_EQ(o.leftAsItWas, Output(folder));
    const auto kept = mediacheck::Inspect(o.outputPath);
    EXPECT_EQ(kept.DecodeErrors(), 0);
    ASSERT_TRUE(kept.First(AVMEDIA_TYPE_VIDEO));
    // Fewer frames than this shows that the saved file is the shortened one and not a full
    // conversion.
    EXPECT_LT(kept.First(AVMEDIA_TYPE_VIDEO)->frames, 50);
}

// Follows one name through Prepare and Commit, without the engine. `mine` claims clip.mp4, `other`
// then gets clip (2).mp4, and a stranger's file appears as clip.mp4. When `mine` commits without
// consent, the first name is taken and the second is held, so it lands on clip (3).mp4.
TEST(NameTest, ACommitTakesTheNextFreeNameAtomicallyAndSkipsNamesOthersHold) {
    const std::string folder = NewFolder("commit");
    const std::string wanted = folder + "/clip.mp4";
    OutputFile mine;
    EngineCause cause;
    ASSERT_TRUE(mine.Prepare(wanted, false, {}, &cause)) << DescribeCause(cause);
    ASSERT_EQ(mine.FinalPath(), wanted);
    // Stands in for the conversion: the bytes go to the temporary file, and the commit moves them
    // to the final name.
    WriteAll(mine.TempPath(), "mine");
    OutputFile other;  // a live run on the next name
    ASSERT_TRUE(other.Prepare(wanted, false, {}, &cause)) << DescribeCause(cause);
    ASSERT_EQ(other.FinalPath(), folder + "/clip (2).mp4");
    WriteAll(wanted, "appeared");  // after this run chose its name
    ASSERT_TRUE(mine.Commit(false, &cause)) << DescribeCause(cause);
    EXPECT_EQ(mine.FinalPath(), folder + "/clip (3).mp4");
    // After a commit that had to move on, this tells which file was in the way, while FinalPath
    // gives the name really used.
    EXPECT_EQ(mine.FoundAtCommit(), wanted);
    EXPECT_EQ(ReadAll(wanted), "appeared");
    EXPECT_EQ(ReadAll(folder + "/clip (3).mp4"), "mine");
}

// ---- the command-line converter, as a person uses it ----

namespace {

// Runs corvane-convert with the words; returns its exit status. Its output
// goes to `log`.
pid_t Start(const std::vector<std::string>& words, const std::string& log) {
    // Returns as soon as the child is started, with its process id; pass that to Wait to get the
    // exit status. The caller can kill the child in between or start a second one beside it.
    const std::string settings = ScratchPath("convert-settings.ini");
    const pid_t pid = fork();
    if (pid == 0) {
        // The person's own settings are never touched by a test.
        setenv("CORVANE_SETTINGS_FILE", settings.c_str(), 1);
        FILE* f = freopen(log.c_str(), "w", stdout);
        // Standard error joins standard output in the same log, so one search finds a message
        // whichever of the two it was written to.
        if (f) dup2(fileno(stdout), STDERR_FILENO);
        std::vector<char*> argv;
        std::string tool = CORVANE_CONVERT_TOOL;
        argv.push_back(tool.data());
        // execv wants pointers to writable characters, so the words are copied. The copy is not
        // resized afterwards, which keeps the pointers in argv valid.
        std::vector<std::string> copy = words;
        for (auto& w : copy) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and the buffered output
        // copied from the test program, which would otherwise run or appear twice. 127 is the
        // shell's status for a command that could not be found.
        _exit(127);
    }
    return pid;
}

// Also reaps the child. A death by signal is told as the shell does it, 128 plus the signal:
// SIGKILL is 9, so a killed run gives 137.
int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunTool(const std::vector<std::string>& words, std::string* output) {
    // The process id and a random number make up the name, so that several tool runs do not write
    // over each other's logs.
    const std::string log = ScratchPath("tool-" + std::to_string(getpid()) + "-" + std::to_string(rand()) + ".txt");
    const int status = Wait(Start(words, log));
    if (output) *output = ReadAll(log);
    return status;
}

// A source that takes a few seconds to convert with one thread.
std::string SlowSource() {
    // Made on the first call and reused afterwards, since encoding 40 seconds of video takes time.
    // It is read by several tests, so they must copy it and not change it.
    static const std::string path = [] {
        fixturegen::ClipSpec spec;
        spec.format = "avi";
        spec.video.codec = "mpeg4";
        spec.video.width = 640;
        spec.video.height = 480;
        spec.audio.push_back({"libmp3lame", 44100, 2, 0});
        spec.durationSeconds = 40.0;
        const std::string p = ScratchPath("slow.avi");
        std::string error;
        EXPECT_TRUE(fixturegen::MakeClip(spec, p, &error)) << error;
        return p;
    }();
    return path;
}

}  // namespace

// The converter has to be a separate process here, because SIGKILL gives it no chance to clean up
// after itself. What is left on the disk is then exactly what the design of temporary file and
// final name allows.
TEST(KilledRunTest, AKilledRunLeavesNothingUnderTheNameAndTheOldFileStays) {
    for (int profile : {1, 7}) {
        SCOPED_TRACE(profile == 1 ? "wmv" : "mp4");
        const std::string folder = NewFolder("killed");
        const std::string final = folder + "/slow." + (profile == 1 ? "wmv" : "mp4");
        WriteAll(final, "an earlier run's good file");
        const pid_t pid = Start(
            {"--yes", "--threads", "1", "--profile", std::to_string(profile), "--output-folder", folder, SlowSource()},
            ScratchPath("killed.txt"));
        // Killed once it is well into writing.
        bool writing = false;
        // Looks every 50 ms, at most 600 times, so it gives up after about 30 seconds. Lock files
        // are passed over, and the temporary must be over 100000 bytes, which puts the kill in the
        // middle of real writing.
        for (int i = 0; i < 600 && !writing; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            for (const auto& e : fs::directory_iterator(folder))
                if (IsOurLeftoverName(e.path().filename().string()) && e.path().extension() != ".lock" &&
                    fs::file_size(e.path()) > 100000)
                    writing = true;
        }
        ASSERT_TRUE(writing);
        kill(pid, SIGKILL);
        // 137 proves that the run was killed and had not finished by itself first, in which case
        // the old file would have been replaced.
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
        EXPECT_EQ(ReadAll(final), "an earlier run's good file");

        // The next run in the folder takes the leftovers away.
        for (const auto& e : fs::directory_iterator(folder))
            if (IsOurLeftoverName(e.path().filename().string()))
                fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::minutes(1));
        // The leftovers were set a minute back just above, so that the next run does not take them
        // for files that are only just being made.
        std::string out;
        ASSERT_EQ(RunTool({"--yes", "--profile", "2", "--output-folder", folder, Clip("avi_mpeg4_mp3")}, &out), 0)
            << out;
        std::vector<std::string> names = Names(folder);
        // The dead run's temporary and lock must be gone. The list is in sorted order, with "avi_"
        // before "slow".
        EXPECT_EQ(names, (std::vector<std::string>{"avi_mpeg4_mp3.mp4", fs::path(final).filename().string()}));
    }
}

TEST(OneNameTest, TwoSourcesOfOneNameInOneCallGetTwoFiles) {
    const std::string folder = NewFolder("twice");
    // The sources go into subfolders, so that the second one, already called clip.mp4, does not
    // itself take up the output's name.
    fs::create_directories(folder + "/a");
    fs::create_directories(folder + "/b");
    fs::copy_file(Clip("avi_mpeg4_mp3"), folder + "/a/clip.avi");
    fs::copy_file(Clip("mp4_h264_aac"), folder + "/b/clip.mp4");
    std::string out;
    ASSERT_EQ(
        RunTool({"--yes", "--profile", "2", "--output-folder", folder, folder + "/a/clip.avi", folder + "/b/clip.mp4"},
                &out),
        0)
        << out;
    // The person has to be told about the changed name, with its full path, and not find it out
    // from the folder.
    EXPECT_NE(out.find("this one is " + folder + "/clip (2).mp4"), std::string::npos) << out;
    const auto first = mediacheck::Inspect(folder + "/clip.mp4");
    const auto second = mediacheck::Inspect(folder + "/clip (2).mp4");
    ASSERT_TRUE(first.opened && second.opened);
    EXPECT_EQ(first.DecodeErrors() + second.DecodeErrors(), 0);
}

TEST(OneNameTest, TwoProgramsOnOneNameEachWriteAWholeFile) {
    const std::string folder = NewFolder("two");
    fs::create_directories(folder + "/a");
    fs::create_directories(folder + "/b");
    // Different lengths, so each output shows which source it came from.
    fs::copy_file(SlowSource(), folder + "/a/clip.avi");
    fs::copy_file(Clip("mp4_h264_aac"), folder + "/b/clip.mp4");
    const pid_t a =
        Start({"--yes", "--threads", "1", "--profile", "2", "--output-folder", folder, folder + "/a/clip.avi"},
              ScratchPath("two-a.txt"));
    // Gives the first program time to claim clip.mp4 before the second starts. Its source takes a
    // few seconds, so the two still overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const pid_t b =
        Start({"--yes", "--threads", "1", "--profile", "2", "--output-folder", folder, folder + "/b/clip.mp4"},
              ScratchPath("two-b.txt"));
    // Both children are waited for before any file is looked at, since an output has its final
    // name only at the end of a run.
    EXPECT_EQ(Wait(a), 0) << ReadAll(ScratchPath("two-a.txt"));
    EXPECT_EQ(Wait(b), 0) << ReadAll(ScratchPath("two-b.txt"));
    std::vector<double> lengths;
    for (const char* name : {"/clip.mp4", "/clip (2).mp4"}) {
        const auto r = mediacheck::Inspect(folder + name);
        ASSERT_TRUE(r.opened) << name;
        EXPECT_EQ(r.DecodeErrors(), 0) << name;
        ASSERT_TRUE(r.First(AVMEDIA_TYPE_VIDEO)) << name;
        lengths.push_back(r.First(AVMEDIA_TYPE_VIDEO)->end);
    }
    // Which program got which name does not matter, so the lengths are sorted: the short source
    // must give about 2 seconds and the slow one about 40. Two files of equal length would mean
    // that one run had overwritten the other.
    std::sort(lengths.begin(), lengths.end());
    EXPECT_NEAR(lengths[0], 2.0, 0.2);
    EXPECT_NEAR(lengths[1], 40.0, 0.5);
}

TEST(EngineLogTest, ALogNamedAtASourceOrAnOutputIsRefused) {
    const std::string folder = NewFolder("log");
    const std::string source = folder + "/c.mp4";
    fs::copy_file(Clip("mp4_h264_aac"), source);
    const std::string before = ReadAll(source);
    std::string out;
    EXPECT_EQ(RunTool({"--engine-log", source, "--output-folder", folder, source}, &out), 2);
    EXPECT_NE(out.find("is a source of this call"), std::string::npos) << out;
    // No profile is given, and the tool's default writes .wmv, so c.wmv is the name that c.mp4
    // would be converted to. The file does not exist yet, so the refusal has to come from the
    // planned outputs.
    EXPECT_EQ(RunTool({"--engine-log", folder + "/c.wmv", "--output-folder", folder, source}, &out), 2);
    EXPECT_NE(out.find("is an output of this call"), std::string::npos) << out;
    // The log name forgotten: the first video is taken for the log.
    const std::string other = folder + "/a.mp4";
    fs::copy_file(Clip("mp4_h264_aac"), other);
    // The option takes the next word as its value, so a.mp4 becomes the log and is no longer a
    // source of the call. It must be refused for what it is, a file that is not a log.
    EXPECT_EQ(RunTool({"--engine-log", other, "--output-folder", folder, source}, &out), 2);
    EXPECT_EQ(ReadAll(other), before);
    EXPECT_EQ(ReadAll(source), before);
}

// A new log begins with its own header line; a log it wrote is added to,
// never emptied.
TEST(EngineLogTest, ANewLogIsMadeAndOnlyOurOwnLogIsAddedTo) {
    const std::string folder = NewFolder("ourlog");
    const std::string log = folder + "/engine.log";
    std::string out;
    ASSERT_EQ(RunTool({"--yes", "--engine-log", log, "--output-folder", folder, Clip("avi_mpeg4_mp3")}, &out), 0)
        << out;
    const std::string first = ReadAll(log);
    // rfind from position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(first.rfind("# corvane-convert engine log\n", 0), 0u) << first.substr(0, 80);
    EXPECT_NE(first.find("# " + Clip("avi_mpeg4_mp3") + "\n"), std::string::npos);
    EXPECT_GT(first.size(), 100u);
    ASSERT_EQ(RunTool({"--yes", "--engine-log", log, "--output-folder", folder, Clip("mp4_h264_aac")}, &out), 0) << out;
    const std::string both = ReadAll(log);
    // The whole first log must still be the beginning of the longer one, byte for byte.
    EXPECT_EQ(both.rfind(first, 0), 0u) << "added to, never emptied";
    // The search starts where the first run's text ended, so the line must have been written by
    // the second run.
    EXPECT_NE(both.find("# " + Clip("mp4_h264_aac") + "\n", first.size()), std::string::npos);
    // Starting at 1 steps over the header at position 0, so any match would be a second one.
    EXPECT_EQ(both.find("# corvane-convert engine log", 1), std::string::npos) << "one header";
}

namespace {

struct LogTargetCase {
    const char* name;
    // Makes the thing named as the log; returns its path.
    std::function<std::string(const std::string& folder)> make;
    // Expected right after the option and the path in the tool's message, so each kind of target
    // has to be told apart by name.
    const char* words;  // the refusal says what it is
};

void PrintTo(const LogTargetCase& c, std::ostream* os) { *os << c.name; }

class EngineLogTargetTest : public ::testing::TestWithParam<LogTargetCase> {};

const LogTargetCase kLogTargets[] = {
    {"ASubtitleFile",
     [](const std::string& f) {
         WriteAll(f + "/film.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n");
         return f + "/film.srt";
     },
     "is not a log of this program"},
    {"ARawVideoFile",
     [](const std::string& f) {
         // Text-like at its start, as this kind is.
         WriteAll(f + "/pictures.y4m", "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\nFRAME\n" + std::string(384, '\x80'));
         // The data after FRAME is one whole picture of 16 by 16 in 4:2:0: 256 bytes of brightness
         // and twice 64 of colour, 384 in all.
         return f + "/pictures.y4m";
     },
     "is not a log of this program"},
    {"SomeoneElsesTextLog",
     [](const std::string& f) {
         WriteAll(f + "/other.log", "earlier lines of another program\n");
         return f + "/other.log";
     },
     "is not a log of this program"},
    {"AnEmptyFile",
     [](const std::string& f) {
         // An empty file has no header line to show that this program wrote it, so it is refused
         // like any other foreign file.
         WriteAll(f + "/empty.log", "");
         return f + "/empty.log";
     },
     "is not a log of this program"},
    // Opening it to write must not wait for a reader that never comes.
    {"ANamedPipe",
     [](const std::string& f) {
         EXPECT_EQ(mkfifo((f + "/pipe").c_str(), 0644), 0);
         return f + "/pipe";
     },
     "is a named pipe"},
    {"ADevice", [](const std::string&) { return std::string("/dev/null"); }, "is a device"},
    {"AFolder",
     [](const std::string& f) {
         fs::create_directories(f + "/logs");
         return f + "/logs";
     },
     "is a folder"},
};

}  // namespace

// The target is examined with stat before and after, which works for pipes, devices and folders as
// well as files. Exit status 2 and the missing .wmv together show that the call was turned down
// before any conversion.
TEST_P(EngineLogTargetTest, AnythingButOurLogIsRefusedAtOnceAndLeftAsItWas) {
    const std::string folder = NewFolder("logtarget");
    const std::string target = GetParam().make(folder);
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    // Contents are read for regular files only: reading the named pipe would wait for a writer
    // that never comes.
    const std::string bytes = S_ISREG(before.st_mode) ? ReadAll(target) : "";
    std::string out;
    EXPECT_EQ(RunTool({"--yes", "--engine-log", target, "--output-folder", folder, Clip("avi_mpeg4_mp3")}, &out), 2);
    EXPECT_NE(out.find("--engine-log " + target + " " + GetParam().words), std::string::npos) << out;
    EXPECT_FALSE(FileExists(folder + "/avi_mpeg4_mp3.wmv")) << "refused before anything is converted";
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    // The mode holds the kind of file as well as its permissions, so a pipe or a folder replaced
    // by a plain file would be noticed here.
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(ReadAll(target), bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, EngineLogTargetTest, ::testing::ValuesIn(kLogTargets),
                         [](const ::testing::TestParamInfo<LogTargetCase>& info) {
                             return std::string(info.param.name);
                         });
