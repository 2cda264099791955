/*
 * Implements the state command. It takes an optional --service URL, loads the web API
 * configuration, and sets the base URL and the referer from the program version. It then asks the
 * service through TWebAPI::getState and prints the answer as one JSON line. A failed request still
 * prints that line, with ok false and the request's error text in both messages, adds an error on
 * stderr and exits with 1.
 */
#include "cli_support.h"
#include "verocantine_glob_unit.h"
#include "webapi_unit.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

namespace {
const char* const kStateUsage =
    R"usage(usage: verocantine-cli state [--service URL]

Asks the community service for its state (getState.php) and prints the answer as one JSON line:
  {"ok", "online", "message_de", "message_en", "client_minvers", "api"}
"ok" is false when the service could not be asked or did not answer with a state document; both
messages then hold the request's error text. "online" is the service's online flag, the messages
are its notes to the user (line breaks as CR LF), "client_minvers" the lowest client version it
accepts, and "api" describes the endpoint: "Lokal" or "Remote", then " (TLS)" for https.

The service's base URL (the call is the base URL followed by "getState.php"), first found wins:
  --service URL                    this option
  VEROCANTINE_SERVICE_URL=URL      the environment
  [WEBSERVICE] BaseURL=URL         Verocantine.ini in the data directory
                                   ($XDG_DATA_HOME/Verocantine, default ~/.local/share/Verocantine)
  http://localhost:8080/api/v2/    the local service that scripts/run starts
Only http and https URLs are used; a final "/" is added when missing.

exit status: 0 the state was read, 1 the request failed or the answer was no state document,
             2 usage error (also an unusable URL)

examples:
  verocantine-cli state
  verocantine-cli state --service https://community.example.org/api/v2/
)usage";

int RunState(const std::vector<std::string>& args) {
    const TCliCommand& command = CliCommand("state");
    std::string serviceURL;
    bool haveServiceURL = false;
    // --service is the only option. A repeated one replaces the earlier URL, and any other
    // argument is a usage error. An empty URL is passed on to SetBaseURL to judge.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--service") {
            if (i + 1 >= args.size())
                return CliUsageError(command, "--service needs a URL");
            serviceURL = args[++i];
            haveServiceURL = true;
        } else {
            return CliUsageError(command, "unexpected argument \"" + args[i] + "\"");
        }
    }

    std::string configurationError;
    // The configuration is read in both cases. With --service, its error is only reported as
    // ignored; without it, the error is a usage error.
    const std::string iniPath = ExistingConfigurationFile();
    TWebAPI::LoadConfiguration(iniPath, configurationError);
    if (haveServiceURL) {
        // SetBaseURL runs after LoadConfiguration, so the URL given on the command line replaces
        // the configured one.
        if (!TWebAPI::SetBaseURL(serviceURL))
            return CliUsageError(command, "--service: not an http or https URL without query: \"" +
                                              serviceURL + "\"");
        if (!configurationError.empty())
            std::cerr << "verocantine-cli state: ignored: " << configurationError << "\n";
    } else if (!configurationError.empty()) {
        // Asking another service than the one configured would mislead.
        return CliUsageError(command, configurationError);
    }

    // The program version must be set before RefererText builds the referer from it.
    InitProgramVersion();
    TWebAPI::SetReferer(TWebAPI::RefererText(ProgramVersion));

    TWebAPI api;
    bool online = false;
    std::string messageDe, messageEn, minimumVersion;
    const bool ok = api.getState(online, messageDe, messageEn, minimumVersion);
    // On failure the outputs are reset, so the JSON never carries values left from the failed
    // call.
    if (!ok) {
        online = false;
        messageDe = messageEn = api.ErrorMessage();
        minimumVersion.clear();
    }
    const nlohmann::ordered_json answer = {{"ok", ok},
                                           {"online", online},
                                           {"message_de", messageDe},
                                           {"message_en", messageEn},
                                           {"client_minvers", minimumVersion},
                                           {"api", TWebAPI::GetAPIInf()}};
    // std::endl flushes stdout before the error goes to stderr. The replace handler keeps invalid
    // UTF-8 in the service's messages from making dump throw.
    std::cout << answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << std::endl;
    if (!ok)
        std::cerr << "verocantine-cli state: " << TWebAPI::GetBaseURL()
                  << "getState.php: " << TerminalText(api.ErrorMessage()) << "\n";
    return ok ? kExitOk : kExitFailed;
}
} // namespace

// Builds the command record: the name, a one-line description, the usage text, and RunState as its
// handler.
TCliCommand CliStateCommand() {
    return {"state", "asks the community service for its state (online, messages, lowest version)",
            kStateUsage, RunState};
}
