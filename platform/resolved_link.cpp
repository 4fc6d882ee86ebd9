// systemd-resolved's per-link DNS settings over D-Bus, with sd-bus served by the main run loop.
#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <asio/posix/stream_descriptor.hpp>
#include <chrono>
#include <limits>
#include <utility>

#include "platform/error_text.h"
#include "platform/link_dns.h"
#include "platform/run_loop.h"
#include "platform/timer.h"

namespace platform {

namespace {

// Turns a change to one link's DNS settings into a chain of D-Bus method calls, each sent once the
// one before has succeeded, with one outcome reported per chain unless a revert discards it. A
// request enters through start, which connects when there is no bus; serve then drives sd-bus,
// handles replies, sends follow-up calls and arms waits on the descriptor and a timer, whose
// handlers lead back to serve. Requests share one connection, and losing it fails them together.
constexpr const char* kResolvedService = "org.freedesktop.resolve1";
constexpr const char* kResolvedPath = "/org/freedesktop/resolve1";
constexpr const char* kResolvedManager = "org.freedesktop.resolve1.Manager";

// One method call: its name and what fills in its arguments (0 or more on success, a
// negative errno on failure, as sd-bus's own calls return).
struct MethodCall {
    const char* method;
    // Runs only when the call's turn comes, so it has to own whatever it captures.
    std::function<int(sd_bus_message*)> arguments;
};

// A negative result is carried past the remaining steps, so the first failure is what comes back.
// With no domains the array is still opened and closed, and goes out without entries.
int appendDomains(sd_bus_message* message, int interfaceIndex, const std::vector<LinkDomain>& domains) {
    int result = sd_bus_message_append(message, "i", interfaceIndex);
    result = result < 0 ? result : sd_bus_message_open_container(message, 'a', "(sb)");
    for (const auto& domain : domains) {
        result = result < 0 ? result
                            : sd_bus_message_append(message, "(sb)", domain.name.c_str(),
                                                    domain.routingOnly ? 1 : 0);
    }
    return result < 0 ? result : sd_bus_message_close_container(message);
}

// The struct is opened by hand because the address is a byte array copied from memory with its own
// length, between the address family and the port.
int appendServer(sd_bus_message* message, const LinkNameServer& server) {
    int result = sd_bus_message_open_container(message, 'r', "iayqs");
    result = result < 0 ? result : sd_bus_message_append(message, "i", server.address.socketFamily());
    result = result < 0 ? result
                        : sd_bus_message_append_array(message, 'y', server.address.bytes.data(),
                                                      server.address.size());
    result = result < 0 ? result : sd_bus_message_append(message, "qs", server.port, "");
    return result < 0 ? result : sd_bus_message_close_container(message);
}

int appendServers(sd_bus_message* message, int interfaceIndex, const std::vector<LinkNameServer>& servers) {
    int result = sd_bus_message_append(message, "i", interfaceIndex);
    result = result < 0 ? result : sd_bus_message_open_container(message, 'a', "(iayqs)");
    for (const auto& server : servers) {
        result = result < 0 ? result : appendServer(message, server);
    }
    return result < 0 ? result : sd_bus_message_close_container(message);
}

// What a reply said, copied out of sd-bus's message.
struct Reply {
    bool ok = false;
    std::string errorName;
    std::string errorMessage;
};

// Copies the strings, as the message may be gone once the callback returns. No error object means
// success; a missing name or text becomes an empty string, since std::string cannot be built from
// a null pointer.
Reply replyFrom(sd_bus_message* message) {
    const sd_bus_error* error = sd_bus_message_get_error(message);
    if (error == nullptr) {
        return {true, {}, {}};
    }
    return {false, error->name ? error->name : "", error->message ? error->message : ""};
}

class ResolvedLink final : public LinkDnsClient, public std::enable_shared_from_this<ResolvedLink> {
public:
    explicit ResolvedLink(std::string address) : address_(std::move(address)) {}
    ~ResolvedLink() override { dropBus(); }
    ResolvedLink(const ResolvedLink&) = delete;
    ResolvedLink& operator=(const ResolvedLink&) = delete;

    // The chain stops at the first failure. If SetLinkDefaultRoute fails, the outcome carries 1
    // call done and that method's name, SetLinkDNSEx is not sent, and nothing here undoes the
    // domains already set.
    void apply(int interfaceIndex, const LinkDnsSettings& settings, Done done) override {
        // The captures copy the settings: the second and third calls are built only after earlier
        // replies arrive, when the caller's settings object may no longer exist.
        start(interfaceIndex,
              {{"SetLinkDomains",
                [interfaceIndex, domains = settings.domains](sd_bus_message* message) {
                    return appendDomains(message, interfaceIndex, domains);
                }},
               {"SetLinkDefaultRoute",
                [interfaceIndex, on = settings.defaultRoute](sd_bus_message* message) {
                    return sd_bus_message_append(message, "ib", interfaceIndex, on ? 1 : 0);
                }},
               {"SetLinkDNSEx",
                [interfaceIndex, servers = settings.servers](sd_bus_message* message) {
                    return appendServers(message, interfaceIndex, servers);
                }}},
              std::move(done));
    }

    // Requests for the same link are dropped first, so none of their remaining calls can follow
    // the revert and set the link up again. Their callbacks are not called. A call already sent is
    // not taken back; only its reply is ignored.
    void revert(int interfaceIndex, Done done) override {
        std::erase_if(requests_, [interfaceIndex](const auto& request) {
            return request->interfaceIndex == interfaceIndex;
        });
        start(interfaceIndex,
              {{"RevertLink",
                [interfaceIndex](sd_bus_message* message) {
                    return sd_bus_message_append(message, "i", interfaceIndex);
                }}},
              std::move(done));
    }

private:
    // The calls of one request, made one after the other: each waits for the last one's reply.
    struct Request {
        Request(int index, std::vector<MethodCall> methodCalls, Done whenDone, ResolvedLink* link)
            : interfaceIndex(index), calls(std::move(methodCalls)), done(std::move(whenDone)), owner(link) {}
        // Releasing the slot cancels the wait for a reply, so sd-bus cannot call onReply with a
        // pointer to a destroyed request. A null slot is accepted.
        ~Request() { sd_bus_slot_unref(pending); }
        Request(const Request&) = delete;
        Request& operator=(const Request&) = delete;

        int interfaceIndex;
        std::vector<MethodCall> calls;
        Done done;
        ResolvedLink* owner;
        // Both the number of calls that succeeded and the index of the current one, so it stays
        // below calls.size() until the last reply.
        int callsDone = 0;
        sd_bus_slot* pending = nullptr;  // the call awaiting its reply
    };
    using RequestPointer = std::shared_ptr<Request>;

    // The request joins the list before anything can fail, because finish takes it out again. The
    // local pointer keeps it alive after that. The closing serve flushes what was queued and arms
    // the waits.
    void start(int interfaceIndex, std::vector<MethodCall> calls, Done done) {
        auto request = std::make_shared<Request>(interfaceIndex, std::move(calls), std::move(done), this);
        requests_.push_back(request);
        std::string problem;
        if (!bus_ && !connect(problem)) {
            finish(request, {false, 0, request->calls.front().method, "", problem});
            return;
        }
        sendNext(request);
        serve();
    }

    // Only begins the connection; the handshake goes on in later passes of serve. Each step is
    // skipped once one has failed, and after sd_bus_get_fd the result is the descriptor itself.
    bool connect(std::string& problem) {
        sd_bus* bus = nullptr;
        int result = sd_bus_new(&bus);
        result = result < 0 ? result : sd_bus_set_address(bus, address_.c_str());
        result = result < 0 ? result : sd_bus_set_bus_client(bus, 1);
        result = result < 0 ? result : sd_bus_start(bus);
        result = result < 0 ? result : sd_bus_get_fd(bus);
        if (result < 0) {
            problem = "cannot reach the system bus at " + address_ + ": " + errorText(-result);
            sd_bus_unref(bus);
            return false;
        }
        bus_ = bus;
        descriptor_ = std::make_unique<asio::posix::stream_descriptor>(mainRunLoop(), result);
        return true;
    }

    // Builds and queues the call at index callsDone. A failure here ends the request at once,
    // without waiting for a reply.
    void sendNext(const RequestPointer& request) {
        const MethodCall& call = request->calls[static_cast<std::size_t>(request->callsDone)];
        sd_bus_message* message = nullptr;
        int result = sd_bus_message_new_method_call(bus_, &message, kResolvedService, kResolvedPath,
                                                    kResolvedManager, call.method);
        result = result < 0 ? result : call.arguments(message);
        result = result < 0 ? result
                            : sd_bus_call_async(bus_, &request->pending, message, &ResolvedLink::onReply,
                                                request.get(), 0);
        // sd-bus holds its own reference to a queued message, so this one is released on success
        // and failure alike; null is accepted when creation failed.
        sd_bus_message_unref(message);
        if (result < 0) {
            finish(request, {false, request->callsDone, call.method, "", errorText(-result)});
        }
    }

    // Runs inside sd_bus_process: the reply is only noted, and taken on once that returns.
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error* /*error*/) {
        auto* request = static_cast<Request*>(userdata);
        // Taking the slot out of the request leaves pending free for the next call; takeReplies
        // releases it.
        request->owner->replies_.push_back(
            {request, std::exchange(request->pending, nullptr), replyFrom(message)});
        return 0;
    }

    void takeReplies() {
        // The list is emptied before the loop, so each noted reply is handled once and its slot
        // released even if its request is gone.
        for (auto& [raw, slot, reply] : std::exchange(replies_, {})) {
            sd_bus_slot_unref(slot);
            // The raw pointer is only compared here; it is not followed unless the list still
            // holds that request.
            const auto found =
                std::find_if(requests_.begin(), requests_.end(),
                             [raw = raw](const auto& request) { return request.get() == raw; });
            if (found == requests_.end()) {
                continue;
            }
            // A copy, not a reference into the list: finish erases the list's entry and still
            // needs the request afterwards.
            const RequestPointer request = *found;
            const char* method = request->calls[static_cast<std::size_t>(request->callsDone)].method;
            if (!reply.ok) {
                finish(request, {false, request->callsDone, method, reply.errorName, reply.errorMessage});
            } else if (++request->callsDone == static_cast<int>(request->calls.size())) {
                finish(request, {true, request->callsDone, {}, {}, {}});
            } else {
                sendNext(request);
            }
        }
    }

    // The request leaves the list now; its caller hears of it on a later pass.
    void finish(const RequestPointer& request, LinkDnsOutcome outcome) {
        std::erase(requests_, request);
        report(request, std::move(outcome));
    }

    static void report(const RequestPointer& request, LinkDnsOutcome outcome) {
        // Posting keeps the callback out of the loops over requests and replies, so it may call
        // apply or revert without changing a list being walked.
        postToMainRunLoop([done = std::move(request->done), outcome = std::move(outcome)] {
            if (done) {
                done(outcome);
            }
        });
    }

    // Lets sd-bus do what it can, takes the replies it gathered, then waits for what it
    // waits for: the descriptor, and its next time limit.
    void serve() {
        // A wake-up already queued when the bus was dropped can still arrive here.
        if (!bus_) {
            return;
        }
        int result = 0;
        // A positive result means progress was made and more may be waiting. Messages already read
        // into sd-bus's buffer would not make the descriptor readable again, so it is drained
        // until 0 or an error.
        do {
            result = sd_bus_process(bus_, nullptr);
        } while (result > 0);
        // Replies come before the connection check, so an answer received just before the bus
        // closed still counts, and finished requests are off the list before busLost reports the
        // rest.
        takeReplies();
        if (result < 0 || sd_bus_is_open(bus_) <= 0) {
            busLost(result < 0 ? errorText(-result) : "the bus closed the connection");
            return;
        }
        watch();
    }

    void watch() {
        // Asked anew on each pass, since calls sent from takeReplies may have left output to
        // write. The flags keep at most one wait per direction under way, however often serve
        // runs.
        const int events = sd_bus_get_events(bus_);
        if ((events & POLLIN) && !waitingToRead_) {
            waitingToRead_ = true;
            descriptor_->async_wait(asio::posix::descriptor_base::wait_read,
                                    wakeUp(&ResolvedLink::waitingToRead_));
        }
        if ((events & POLLOUT) && !waitingToWrite_) {
            waitingToWrite_ = true;
            descriptor_->async_wait(asio::posix::descriptor_base::wait_write,
                                    wakeUp(&ResolvedLink::waitingToWrite_));
        }
        armTimeLimit();
    }

    std::function<void(const std::error_code&)> wakeUp(bool ResolvedLink::*waiting) {
        // The weak pointer lets a pending wait outlive the client without keeping it alive. A
        // cancelled wait arrives as an error and leaves the flag alone, as dropBus has already
        // reset it.
        return [weak = weak_from_this(), waiting](const std::error_code& error) {
            const auto self = weak.lock();
            if (!self || error) {
                return;
            }
            self.get()->*waiting = false;
            self->serve();
        };
    }

    // Replaces the previous timer, because the nearest deadline moves as calls are sent and
    // answered. Without it, a call that gets no reply would not be timed out by sd-bus while the
    // descriptor stays silent.
    void armTimeLimit() {
        if (timeLimit_) {
            timeLimit_->invalidate();
            timeLimit_.reset();
        }
        std::uint64_t due = 0;
        // The largest value means there is no deadline.
        if (sd_bus_get_timeout(bus_, &due) < 0 || due == std::numeric_limits<std::uint64_t>::max()) {
            return;
        }
        // sd-bus counts on CLOCK_MONOTONIC, as the steady clock does.
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        const auto wait = std::chrono::microseconds(static_cast<std::int64_t>(due)) - now;
        // The deadline is absolute. With due 0 and now 5,000,000, the wait is -5,000,000
        // microseconds and the delay becomes 0. Rounding up keeps the timer from firing before the
        // deadline, which would only lead to another wait.
        const auto delay = std::max(Duration(0), std::chrono::ceil<Duration>(wait));
        timeLimit_ = Timer::scheduleOnce(delay, {}, [weak = weak_from_this()](Timer&) {
            if (const auto self = weak.lock()) {
                self->serve();
            }
        });
    }

    // Every request still under way fails; the next one connects afresh.
    void busLost(const std::string& why) {
        // Must come before the list is emptied, since dropBus walks it to release the pending
        // slots.
        dropBus();
        for (const auto& request : std::exchange(requests_, {})) {
            report(request, {false, request->callsDone,
                             request->calls[static_cast<std::size_t>(request->callsDone)].method, "",
                             "lost the system bus: " + why});
        }
    }

    void dropBus() {
        if (timeLimit_) {
            timeLimit_->invalidate();
            timeLimit_.reset();
        }
        // Slots go before the bus, so closing it delivers nothing to these requests. The unref
        // returns null, which keeps the request's destructor from releasing the slot twice.
        for (const auto& request : requests_) {
            request->pending = sd_bus_slot_unref(request->pending);
        }
        if (descriptor_) {
            descriptor_->cancel();
            descriptor_->release();  // the descriptor is sd-bus's to close
            descriptor_.reset();
        }
        waitingToRead_ = waitingToWrite_ = false;
        // Returns null, so start sees that it has to connect again.
        bus_ = sd_bus_close_unref(bus_);
    }

    std::string address_;
    sd_bus* bus_ = nullptr;
    std::unique_ptr<asio::posix::stream_descriptor> descriptor_;
    std::shared_ptr<Timer> timeLimit_;
    bool waitingToRead_ = false;
    bool waitingToWrite_ = false;
    std::vector<RequestPointer> requests_;
    // Replies sd-bus delivered during the current sd_bus_process: request, its slot, what it said.
    struct NotedReply {
        Request* request;
        sd_bus_slot* slot;
        Reply reply;
    };
    std::vector<NotedReply> replies_;
};

}  // namespace

std::shared_ptr<LinkDnsClient> resolvedLinkClient(std::string busAddress) {
    // Shared ownership is required: weak_from_this gives the wait and timer handlers an empty
    // pointer otherwise, and they would do nothing.
    return std::make_shared<ResolvedLink>(std::move(busAddress));
}

}  // namespace platform
