#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

// The programs a test starts and the program code it runs keep their data (settings, fingerprint
// store, change journal) in a directory of the test process, never in the user's home: the
// process's XDG_DATA_HOME points there from its start. A test that needs a data directory of its
// own still sets XDG_DATA_HOME for it.
class TPrivateDataHome {
public:
    TPrivateDataHome() {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "verocantine-home-XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        fRoot = pattern;
        ::setenv("XDG_DATA_HOME", (fRoot / "data").c_str(), 1);
    }
    ~TPrivateDataHome() {
        // A forked child that exits normally must not take the directory from its parent.
        if (::getpid() != fOwner)
            return;
        std::error_code error;
        std::filesystem::remove_all(fRoot, error);
    }
    TPrivateDataHome(const TPrivateDataHome&) = delete;
    TPrivateDataHome& operator=(const TPrivateDataHome&) = delete;

private:
    std::filesystem::path fRoot;
    pid_t fOwner = ::getpid();
};

inline const TPrivateDataHome gPrivateDataHome;
