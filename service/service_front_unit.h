#pragma once

// The HTTP face of the community service: the routes of the web API, the service's pages, the
// health check and the cache files, the request limits per client address and the request log.
#include "service_connection_unit.h"
#include "service_limits_unit.h"
#include "service_unit.h"

#include <httplib.h>

#include <string>

class TServiceFront {
public:
    TServiceFront(TCommunityService& service, std::string prefix);

    // Installs the limits, the log and the routes on the server.
    void Install(TGuardedServer& server);
    // The address the cache files are published under (public URL + prefix), once the port is
    // known; requests from pages of other origins are refused.
    void Publish(const std::string& urlBase);
    // Forgets the client addresses that stopped asking.
    void ForgetIdle();

private:
    struct TRoute;
    // The route of a script of the web API, or nothing.
    static const TRoute* RouteOf(const std::string& script);

    void Get(const httplib::Request& request, httplib::Response& response);
    void Post(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader& reader);
    void GetState(const httplib::Request& request, httplib::Response& response);
    void GetCacheInf(const httplib::Request& request, httplib::Response& response);
    void PostLookup(const httplib::Request& request, const std::string& body,
                    httplib::Response& response);
    void PostTag(const httplib::Request& request, const std::string& body,
                 httplib::Response& response);
    // The script a path names below the prefix ("/" for paths outside it).
    std::string ApiName(const std::string& path) const;

    TCommunityService& fService;
    const std::string fPrefix;
    TRateLimiter fRequestLimit;
    TRateLimiter fContributionLimit;
    TRateLimiter fLookupLimit;
    std::string fUrlBase;
    std::string fOwnOrigin;
};

// A text as it may go into the log: no control characters, no line breaks, at most 200 bytes.
std::string LogText(const std::string& text);
