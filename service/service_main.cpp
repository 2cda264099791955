// verocantine-service: the community service over HTTP.
#include "service_front_unit.h"
#include "service_options_unit.h"
#include "service_process_unit.h"

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    TMainOptions options;
    // An exit code means the options already answered (help, version or a usage error); nothing
    // means go on.
    if (const std::optional<int> finished = ParseMainOptions(argc, argv, options))
        return *finished;
    // Migration runs instead of serving, and its result is the exit code.
    if (!options.migrateFrom.empty())
        return Migrate(options.migrateFrom, options.database, options.databaseTimeouts);

    // Taken by one thread that stops the server; every thread started later inherits the mask.
    const sigset_t stopSignals = BlockStopSignals();
    const std::unique_ptr<TCommunityService> service = OpenCommunity(options);
    if (service == nullptr)
        return 1;
    TGuardedServer server(ConnectionLimitsFor(options));
    TServiceFront front(*service, options.prefix);
    front.Install(server);
    // The bound port comes back, 0 when binding failed. Binding before Publish lets port 0 publish
    // the port actually taken.
    const int port = BindServer(server, options);
    if (port == 0)
        return 1;
    const std::string listenUrl = "http://" + HostForUrl(options.host) + ":" + std::to_string(port);
    front.Publish((options.publicUrl.empty() ? listenUrl : options.publicUrl) + options.prefix);

    TServerThreads threads(server, front, stopSignals);
    std::cout << "listening on " << listenUrl << options.prefix << std::endl;
    const bool listened = server.listen_after_bind();
    const bool stopRequested = threads.Finish();
    std::cerr << "verocantine-service: stopped\n";
    // Exit 0 when listening ended normally or a stop signal ended it, 1 otherwise.
    return listened || stopRequested ? 0 : 1;
}
