#pragma once

// Starts the real verocantine-service on 127.0.0.1 with an ephemeral port and a data directory of
// the caller's, waits for its "listening on" line and stops it again. Header-only and free of the
// test framework, so that tests and load programs can both use it.
//
//   TServiceProcess service;
//   ASSERT_TRUE(service.Start(dir.path() / "data")) << service.Error();
//   TWebAPI::SetBaseURL(service.BaseURL());   // http://127.0.0.1:<port>/api/v2/
//   ...
//   service.Kill();                           // SIGKILL (durability tests), or
//   EXPECT_EQ(service.Stop(), 0);             // SIGTERM and the exit status
//
// Tests and load programs send far more than one client would: unless highLimits is switched
// off, Start switches the fair-use limits off in a service.ini that has no [limits] yet.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class TServiceProcess {
public:
    TServiceProcess() = default;
    ~TServiceProcess() { Stop(); }
    TServiceProcess(const TServiceProcess&) = delete;
    TServiceProcess& operator=(const TServiceProcess&) = delete;

    // The built program: $VEROCANTINE_BIN_DIR/verocantine-service (set by ctest), else the
    // program beside the running one.
    static std::filesystem::path DefaultProgram() {
        if (const char* dir = std::getenv("VEROCANTINE_BIN_DIR"); dir != nullptr && *dir != '\0')
            return std::filesystem::path(dir) / "verocantine-service";
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return self.parent_path() / "verocantine-service";
    }
    // The same for a benchmark, which is built in bench/ beside bin/.
    static std::filesystem::path BenchProgram() {
        if (const char* dir = std::getenv("VEROCANTINE_BIN_DIR"); dir != nullptr && *dir != '\0')
            return DefaultProgram();
        std::error_code error;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        return self.parent_path().parent_path() / "bin" / "verocantine-service";
    }

    bool highLimits = true;

    // Arguments every later Start passes before its own (such as --db).
    void SetDefaultArgs(std::vector<std::string> args) { fDefaultArgs = std::move(args); }

    // Runs the service with --listen 127.0.0.1:0 --data dataDir, the default arguments and
    // extraArgs; its stderr (one
    // line per request) goes to LogPath(). Waits up to `wait` for the listening line. False with
    // Error() set when it did not come; the process is then stopped.
    bool Start(const std::filesystem::path& dataDir, const std::vector<std::string>& extraArgs = {},
               std::chrono::milliseconds wait = std::chrono::seconds(30),
               const std::filesystem::path& program = DefaultProgram()) {
        Stop();
        fError.clear();
        fLogPath = dataDir.string() + ".log";
        if (highLimits && !WriteHighLimits(dataDir))
            return Fail("cannot write the limits into " + dataDir.string());
        std::vector<std::string> args = {program.string(), "--listen", "127.0.0.1:0", "--data",
                                         dataDir.string()};
        args.insert(args.end(), fDefaultArgs.begin(), fDefaultArgs.end());
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return Fail("pipe failed");
        const int log = ::open(fLogPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        // Built before fork: the child of a threaded process may only make async-signal-safe calls.
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        fPid = ::fork();
        if (fPid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            if (log >= 0)
                ::dup2(log, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (log >= 0)
            ::close(log);
        fOut = out[0];
        if (fPid < 0) {
            fPid = 0;
            return Fail("fork failed");
        }
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::string received;
        while (received.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fOut, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                Stop();
                return Fail("no listening line within the wait; log: " + Log());
            }
            char buffer[256];
            const ssize_t got = ::read(fOut, buffer, sizeof buffer);
            if (got <= 0) {
                Stop();
                return Fail("the service ended before listening; log: " + Log());
            }
            received.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string line = received.substr(0, received.find('\n'));
        const std::string marker = "listening on ";
        if (!line.starts_with(marker)) {
            Stop();
            return Fail("unexpected first line: " + line);
        }
        fBaseURL = line.substr(marker.size());
        const std::size_t portStart = fBaseURL.rfind(':');
        fPort = std::atoi(fBaseURL.c_str() + portStart + 1);
        return fPort > 0;
    }

    // SIGTERM, then waits for the end; the exit status, -1 when it was not running or ended by a
    // signal.
    int Stop() { return End(SIGTERM); }
    // SIGKILL, then waits: the service gets no chance to clean up.
    void Kill() { End(SIGKILL); }

    bool Running() const { return fPid > 0; }
    pid_t Pid() const { return fPid; }
    int Port() const { return fPort; }
    // "http://127.0.0.1:<port>/api/v2/" (with the --prefix given).
    const std::string& BaseURL() const { return fBaseURL; }
    const std::string& Error() const { return fError; }
    const std::string& LogPath() const { return fLogPath; }
    std::string Log() const {
        std::ifstream in(fLogPath);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    static bool WriteHighLimits(const std::filesystem::path& dataDir) {
        std::error_code error;
        std::filesystem::create_directories(dataDir, error);
        const std::filesystem::path path = dataDir / "service.ini";
        std::string text;
        if (std::ifstream in(path); in) {
            std::stringstream read;
            read << in.rdbuf();
            text = read.str();
        }
        if (text.find("[limits]") != std::string::npos)
            return true;
        std::ofstream out(path, std::ios::app);
        out << "\n[limits]\nrequests_per_minute=0\ncontributions_per_minute=0\n"
               "lookups_per_minute=0\n";
        return static_cast<bool>(out.flush());
    }

    bool Fail(const std::string& text) {
        fError = text;
        return false;
    }

    int End(int signal) {
        int result = -1;
        if (fPid > 0) {
            ::kill(fPid, signal);
            int status = 0;
            while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status))
                result = WEXITSTATUS(status);
            fPid = 0;
        }
        if (fOut >= 0) {
            ::close(fOut);
            fOut = -1;
        }
        return result;
    }

    pid_t fPid = 0;
    int fOut = -1;
    int fPort = 0;
    std::string fBaseURL;
    std::string fError;
    std::string fLogPath;
    std::vector<std::string> fDefaultArgs;
};
