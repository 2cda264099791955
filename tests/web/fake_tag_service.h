#pragma once

// A scripted tag service on loopback for the unit tests of the identification and the run: it
// answers getAFPTag.php with what the test sets and records the requests' elements, and
// getAFPLookup.php as scripted (404, a service without the lookup, unless set). (End-to-end tests
// use the real community service instead.)

#include "web_test_server.h"
#include "webapi_unit.h"

#include <pugixml.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TFakeTagService {
public:
    using TElements = std::map<std::string, std::string>;
    // The answer to one request: a status and, for 200, the tag set to send back.
    struct TReply {
        int status = 200;
        TWebAPI_Tag tag;
        std::string fguid = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFF1";
        std::string tguid = "TTTTTTTTTTTTTTTTTTTTTTTTTTTTT1";
        int rating = 0;
    };
    using TScript = std::function<TReply(const TElements& request)>;
    // The answer to one lookup: a status, its Retry-After (none when empty) and, for 200, the
    // title the batch's first entry is found as (none when empty).
    struct TLookupReply {
        int status = 404;
        std::string retryAfter;
        std::string fguid;
    };
    using TLookupScript = std::function<TLookupReply(int call)>; // call: 0 for the first

    TFakeTagService() {
        server.Post("/api/v2/getAFPTag.php",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        pugi::xml_document document;
                        document.load_string(request.body.c_str());
                        TElements elements;
                        for (const pugi::xml_node& child : document.child("remoteapi").children())
                            elements[child.name()] = child.child_value();
                        TScript current;
                        {
                            std::lock_guard guard(lock);
                            received.push_back(elements);
                            current = script;
                        }
                        const TReply reply = current ? current(elements) : TReply{};
                        response.status = reply.status;
                        if (reply.status != 200) {
                            response.set_content("kaputt", "text/plain");
                            return;
                        }
                        response.set_content(AnswerDocument(reply), "text/xml; charset=UTF-8");
                    });
        server.Post("/api/v2/getAFPLookup.php", [this](const httplib::Request&,
                                                       httplib::Response& response) {
            TLookupScript current;
            int call = 0;
            {
                std::lock_guard guard(lock);
                current = lookupScript;
                call = lookupCalls++;
            }
            const TLookupReply reply = current ? current(call) : TLookupReply{};
            response.status = reply.status;
            if (!reply.retryAfter.empty())
                response.set_header("Retry-After", reply.retryAfter);
            if (reply.status != 200)
                return response.set_content("kaputt", "text/plain");
            response.set_content(reply.fguid.empty()
                                     ? std::string("<remoteapi/>")
                                     : "<remoteapi><RESULT id=\"0\"><FGUID>" + reply.fguid +
                                           "</FGUID><SCORE>90</SCORE></RESULT></remoteapi>",
                                 "text/xml; charset=UTF-8");
        });
        server.Start();
    }

    std::string BaseUrl() const { return server.Url("/api/v2/"); }

    void Script(TScript next) {
        std::lock_guard guard(lock);
        script = std::move(next);
    }
    // Every request is answered with this tag set.
    void AnswerWith(const TReply& reply) {
        Script([reply](const TElements&) { return reply; });
    }
    void ScriptLookup(TLookupScript next) {
        std::lock_guard guard(lock);
        lookupScript = std::move(next);
        lookupCalls = 0;
    }
    int LookupCalls() const {
        std::lock_guard guard(lock);
        return lookupCalls;
    }
    std::vector<TElements> Requests() const {
        std::lock_guard guard(lock);
        return received;
    }

    static std::string AnswerDocument(const TReply& reply) {
        pugi::xml_document document;
        pugi::xml_node root = document.append_child("remoteapi");
        const auto add = [&root](const char* name, const std::string& value) {
            root.append_child(name).text().set(value.c_str());
        };
        add("TITLE", reply.tag.Title);
        add("ARTIST", reply.tag.Artist);
        add("ALBUM", reply.tag.Album);
        add("TRACK", std::to_string(reply.tag.Track));
        add("YEAR", std::to_string(reply.tag.Year));
        add("GENRE", reply.tag.Genre);
        add("BPM", std::to_string(reply.tag.BPM));
        add("SYNPOS", std::to_string(reply.tag.SynPos));
        add("FGUID", reply.fguid);
        add("TGUID", reply.tguid);
        add("RATING", std::to_string(reply.rating));
        struct TWriter : pugi::xml_writer {
            std::string text;
            void write(const void* data, size_t size) override {
                text.append(static_cast<const char*>(data), size);
            }
        } writer;
        document.save(writer, "", pugi::format_raw);
        return writer.text;
    }

private:
    TTestHttpServer server;
    mutable std::mutex lock;
    TScript script;
    std::vector<TElements> received;
    TLookupScript lookupScript;
    int lookupCalls = 0;
};
