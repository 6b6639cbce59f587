// The file a conversion writes: a hidden temporary beside the final name,
// which takes that name only once it is whole. A failed, killed or crashed
// run leaves nothing under the final name, and a file already there stays
// untouched until the new one is complete. Two runs never write one name:
// the second takes the next free one ("clip (2).mp4"), and a file that
// appears under the name meanwhile is never replaced unless the person
// agreed to replace it.
#pragma once

#include <set>
#include <string>

#include "engine.h"

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards a temporary that was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Chooses the final name: `wanted`, or the next free "name (n).ext" when
    // another live run holds `wanted`, this call already wrote it (in
    // `taken`), or a file is there that the person did not agree to replace
    // (`replace` false). Cleans up what killed runs left in the folder, locks
    // the name and creates the temporary. False when the place cannot be
    // written, with a cause (CannotWriteOutput) naming the file, with the
    // system's code and words where it gave them.
    bool Prepare(const std::string& wanted, bool replace, const std::set<std::string>& taken, EngineCause* failure);

    const std::string& FinalPath() const { return final_; }
    const std::string& TempPath() const { return temp_; }

    // Why the final name is not the one wanted.
    enum class OtherName {
        No,
        WrittenThisCall,   // the call's own earlier output has it
        HeldByAnotherRun,  // another live conversion writes it
        FileThere,         // a file nobody agreed to replace is there
    };
    OtherName WhyOtherName() const { return otherName_; }
    // After Commit: the file a name could not be taken from, when one
    // appeared under it while this run wrote; "" otherwise.
    const std::string& FoundAtCommit() const { return foundAtCommit_; }

    // False, with the cause, when the temporary is gone from its folder (the
    // folder was removed or moved away during the run, or the file deleted).
    bool StillThere(EngineCause* failure) const;

    // Makes the whole temporary the final file. With `replace`, a file under
    // the final name is replaced; without, the name is taken only while it is
    // free (atomically) and otherwise the next free one, and FinalPath()
    // says which it was.
    bool Commit(bool replace, EngineCause* failure);
    // Removes the temporary.
    void Discard();

private:
    void Release();
    // Moves the temporary to `name` only when nothing is there; false with
    // errno set (EEXIST when something is).
    bool MoveToFreeName(const std::string& name);

    std::string wanted_, final_, temp_, lock_, foundAtCommit_;
    std::set<std::string> taken_;
    OtherName otherName_ = OtherName::No;
    int lockFd_ = -1, tempFd_ = -1;
    bool committed_ = false;
};

// Removes what killed runs left in the folder: our hidden temporaries and
// name locks that no live process holds any more.
void CleanLeftovers(const std::string& folder);

// True for a name this program gives its temporaries and locks.
bool IsOurLeftoverName(const std::string& name);

// A failure to write `file`, with the system's code (an errno value) and
// words; code 0 gives the message alone.
EngineCause OutputPlaceFailure(const std::string& file, int error, const std::string& message = "");
