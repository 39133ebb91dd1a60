// Round trip of getModelDatawithReply holding a 60-entry sensor map, on one private session bus,
// against two baselines measured in the same run:
//   reference  a minimal service written directly on sd-bus that appends the same map to each
//              reply with sd-bus's own calls;
//   empty      an sd-bus method that returns nothing (the floor of any call).
// Prints p50 and p99 of each and the ratios. Usage: orrery_dbus_bench [calls]
#include <sdbus-c++/sdbus-c++.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/system/dbus_listener.h"
#include "platform/linux/system/dbus_reply.h"
#include "tests/support/private_bus.h"

using namespace orrery;
using platform::ReplyDictionary;

namespace {

ReplyDictionary sixtySensors() {
    ReplyDictionary map;
    for (int i = 0; i < 6; ++i)
        map["F" + std::to_string(i) + "Ac"] = {{"title", i == 0 ? "Left Side" : "Fan " + std::to_string(i)},
                                               {"type", "fans"}, {"unit", "rpm"}, {"value", 1200 + i},
                                               {"minvalue", 1200}, {"maxvalue", 6000}};
    for (int i = 0; i < 54; ++i) {
        char key[5];
        std::snprintf(key, sizeof key, "T%c%02d", 'A' + i % 20, i);
        map[key] = {{"title", "Sensor number " + std::to_string(i)}, {"type", "temperature"}, {"unit", "celcius"},
                    {"value", 40.0 + i * 0.25}};
    }
    return map;
}

const ReplyDictionary kMap = sixtySensors();

class MapObject final : public platform::ORYXPCRequestData {
public:
    void getModelDatawithReply(const platform::ReplyBlock& reply) override { reply(kMap); }
    void getBTDataWithReply(const platform::ReplyBlock& reply) override { reply({}); }
};

class AcceptAll final : public platform::IpcListenerDelegate {
public:
    bool shouldAcceptNewConnection(platform::IpcConnection& c) override {
        c.setExportedObject(std::make_shared<MapObject>());
        c.resume();
        return true;
    }
};

// The reference service, straight on sd-bus.
int referenceMethod(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    sd_bus_message_new_method_return(call, &reply);
    sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
    for (const auto& [key, entry] : kMap) {
        sd_bus_message_open_container(reply, 'e', "sa{sv}");
        sd_bus_message_append_basic(reply, 's', key.c_str());
        sd_bus_message_open_container(reply, 'a', "{sv}");
        for (const auto& [field, value] : entry) {
            sd_bus_message_open_container(reply, 'e', "sv");
            sd_bus_message_append_basic(reply, 's', field.c_str());
            switch (value.kind()) {
            case Value::Kind::String:
                sd_bus_message_open_container(reply, 'v', "s");
                sd_bus_message_append_basic(reply, 's', value.string().c_str());
                break;
            case Value::Kind::Integer: {
                const int64_t i = value.integer();
                sd_bus_message_open_container(reply, 'v', "x");
                sd_bus_message_append_basic(reply, 'x', &i);
                break;
            }
            case Value::Kind::Double: {
                const double d = value.real();
                sd_bus_message_open_container(reply, 'v', "d");
                sd_bus_message_append_basic(reply, 'd', &d);
                break;
            }
            case Value::Kind::Boolean: {
                const int b = value.boolean();
                sd_bus_message_open_container(reply, 'v', "b");
                sd_bus_message_append_basic(reply, 'b', &b);
                break;
            }
            }
            sd_bus_message_close_container(reply);
            sd_bus_message_close_container(reply);
        }
        sd_bus_message_close_container(reply);
        sd_bus_message_close_container(reply);
    }
    sd_bus_message_close_container(reply);
    int r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

int emptyMethod(sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return(call, ""); }

const sd_bus_vtable kReferenceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("getModelDatawithReply", "", "a{sa{sv}}", referenceMethod, 0),
    SD_BUS_METHOD("empty", "", "", emptyMethod, 0),
    SD_BUS_VTABLE_END};

std::atomic<bool> gStop{false};

void runReference(const std::string& address) {
    sd_bus* bus = nullptr;
    sd_bus_new(&bus);
    sd_bus_set_address(bus, address.c_str());
    sd_bus_set_bus_client(bus, 1);
    sd_bus_start(bus);
    sd_bus_add_object_vtable(bus, nullptr, "/ref", "com.orrery.Reference", kReferenceVtable, nullptr);
    sd_bus_request_name(bus, "com.orrery.Reference", 0);
    while (!gStop) {
        int r = sd_bus_process(bus, nullptr);
        if (r > 0) continue;
        sd_bus_wait(bus, 100'000);
    }
    sd_bus_flush_close_unref(bus);
}

struct Figures {
    double p50, p99;
};

void sample(sd_bus* bus, const char* destination, const char* path, const char* interface, const char* method,
            int calls, std::vector<double>& us) {
    for (int i = 0; i < calls; ++i) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        const auto start = std::chrono::steady_clock::now();
        const int r = sd_bus_call_method(bus, destination, path, interface, method, &error, &reply, "");
        const auto end = std::chrono::steady_clock::now();
        if (r < 0) {
            std::fprintf(stderr, "call %s failed: %s\n", method, error.message ? error.message : "?");
            std::exit(1);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
}

Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
    test::PrivateBus bus;

    auto connection = sdbus::createSessionBusConnectionWithAddress(bus.address());
    connection->requestName("com.orrery.BenchHelper");
    AcceptAll delegate;
    auto listener = platform::makeDbusListener(std::move(connection));
    listener->setDelegate(&delegate);
    listener->resume();
    std::thread reference(runReference, bus.address());

    sd_bus* client = nullptr;
    sd_bus_new(&client);
    sd_bus_set_address(client, bus.address().c_str());
    sd_bus_set_bus_client(client, 1);
    sd_bus_start(client);
    // Wait until the reference service owns its name.
    for (int i = 0; i < 200; ++i) {
        sd_bus_error e = SD_BUS_ERROR_NULL;
        sd_bus_message* m = nullptr;
        if (sd_bus_call_method(client, "com.orrery.Reference", "/ref", "com.orrery.Reference", "empty", &e, &m, "") >= 0) {
            sd_bus_message_unref(m);
            break;
        }
        sd_bus_error_free(&e);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Interleaved rounds, so that a change in the machine's load touches all three alike; the
    // first round warms up and is dropped.
    constexpr int kRounds = 11;
    const int perRound = std::max(10, calls / (kRounds - 1));
    std::vector<double> emptyUs, refUs, oursUs;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> e, r, o;
        sample(client, "com.orrery.Reference", "/ref", "com.orrery.Reference", "empty", perRound, e);
        sample(client, "com.orrery.Reference", "/ref", "com.orrery.Reference", "getModelDatawithReply", perRound, r);
        sample(client, "com.orrery.BenchHelper", platform::kServiceObjectPath, platform::kServiceInterface,
               "getModelDatawithReply", perRound, o);
        if (round == 0) continue;
        emptyUs.insert(emptyUs.end(), e.begin(), e.end());
        refUs.insert(refUs.end(), r.begin(), r.end());
        oursUs.insert(oursUs.end(), o.begin(), o.end());
    }
    const Figures empty = figures(emptyUs), ref = figures(refUs), ours = figures(oursUs);
    std::printf("round trip, %zu calls each, %zu-entry sensor map, microseconds\n", oursUs.size(), kMap.size());
    std::printf("%-34s %9s %9s\n", "", "p50", "p99");
    std::printf("%-34s %9.1f %9.1f\n", "empty method (sd-bus)", empty.p50, empty.p99);
    std::printf("%-34s %9.1f %9.1f\n", "reference service (sd-bus)", ref.p50, ref.p99);
    std::printf("%-34s %9.1f %9.1f\n", "helper service (getModelData...)", ours.p50, ours.p99);
    std::printf("ratio helper/reference: p50 %.2fx  p99 %.2fx\n", ours.p50 / ref.p50, ours.p99 / ref.p99);
    std::printf("ratio helper/empty:     p50 %.2fx  p99 %.2fx\n", ours.p50 / empty.p50, ours.p99 / empty.p99);

    sd_bus_flush_close_unref(client);
    gStop = true;
    reference.join();
    listener.reset();
    return 0;
}
