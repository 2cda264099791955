/*
 * Checks and opens the user's files so that only regular files are read, reporting a directory as
 * EISDIR and any other non-regular type through an error category of its own.
 */
#include "regularfile_unit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

class TRegularFileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "regular file"; }
    std::string message(int) const override {
        return "not a regular file (a named pipe, device or socket)";
    }
};

// Sorts a file mode into no error, EISDIR, or the category's single error for pipes, devices,
// sockets and the like.
std::error_code ProblemOfMode(mode_t mode) {
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return std::make_error_code(std::errc::is_a_directory);
    return NotRegularFileError();
}

} // namespace

// One static instance, so codes made by NotRegularFileError compare equal by category.
const std::error_category& RegularFileCategory() {
    static const TRegularFileCategory category;
    return category;
}

std::error_code NotRegularFileError() {
    return {1, RegularFileCategory()};
}

std::error_code RegularFileProblem(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {errno, std::generic_category()};
    return ProblemOfMode(status.st_mode);
}

int OpenRegularFile(const std::string& path, int flags, std::error_code& error) {
    error.clear();
    int handle = -1;
    // Retried while a signal interrupts the call.
    do {
        // O_NONBLOCK: opening a pipe without a writer would wait for one.
        handle = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0) {
        error = {errno, std::generic_category()};
        return -1;
    }
    struct stat status {};
    // fstat on the open descriptor checks the very file that was opened.
    if (::fstat(handle, &status) != 0)
        error = {errno, std::generic_category()};
    else
        error = ProblemOfMode(status.st_mode);
    const int mode = error ? -1 : ::fcntl(handle, F_GETFL);
    // Clears O_NONBLOCK again so later reads wait for data as usual.
    if (!error && (mode < 0 || ::fcntl(handle, F_SETFL, mode & ~O_NONBLOCK) != 0))
        error = {errno, std::generic_category()};
    // Any failure after open closes the descriptor, so none leaks.
    if (error) {
        ::close(handle);
        return -1;
    }
    return handle;
}
