// The file a conversion writes: a hidden temporary beside the final name,
// which takes that name only once it is whole. A failed, killed or crashed
// run leaves nothing under the final name, and a file already there stays
// untouched until the new one is complete. Two runs never write one name:
// the second takes the next free one ("clip (2).mp4").
#pragma once

#include <set>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();  // discards a temporary that was not committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Chooses the final name: `wanted`, or the next free "name (n).ext" when
    // another live run holds `wanted` or this call already wrote it (in
    // `taken`). An existing file under `wanted` is replaced only when
    // `replace` is true. Cleans up what killed runs left in the folder,
    // locks the name and creates the temporary. False with a cause that
    // names the file and the system's words when the place cannot be written.
    bool Prepare(const std::string& wanted, bool replace, const std::set<std::string>& taken, std::string* cause);

    const std::string& FinalPath() const { return final_; }
    const std::string& TempPath() const { return temp_; }

    // Makes the whole temporary the final file, replacing one that is there.
    bool Commit(std::string* cause);
    // Removes the temporary.
    void Discard();

private:
    void Release();

    std::string final_, temp_, lock_;
    int lockFd_ = -1, tempFd_ = -1;
    bool committed_ = false;
};

// Removes what killed runs left in the folder: our hidden temporaries and
// name locks that no live process holds any more.
void CleanLeftovers(const std::string& folder);

// True for a name this program gives its temporaries and locks.
bool IsOurLeftoverName(const std::string& name);
