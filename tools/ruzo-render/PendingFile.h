#pragma once

// An output file that appears complete or not at all: everything is written to a temporary file
// beside the target and renamed over it only when the whole job has succeeded.

#include <string>

namespace tamarind::render
{

class PendingFile
{
public:
    /** Creates the temporary file; throws UserError when the target's directory is unusable. */
    explicit PendingFile (std::string targetPath);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    const std::string& target() const { return targetPath; }
    const std::string& temporary() const { return temporaryPath; }

    /** Gives the file the permissions a newly created file would have and renames it over the
        target. Throws UserError on failure, in which case the temporary file is removed. */
    void commit();

private:
    std::string targetPath;
    std::string temporaryPath;
    int slot = -1;
    bool committed = false;
};

/** Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every pending temporary file and
    end the process with 128 + the signal number. */
void removePendingFilesOnSignals();

/** The same paths, compared by the file they name when both exist (hard links, symbolic links,
    "./a.wav" against "a.wav"), otherwise by their absolute, normalised form. */
bool sameFile (const std::string& a, const std::string& b);

} // namespace tamarind::render
