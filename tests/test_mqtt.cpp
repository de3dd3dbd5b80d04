// The MQTT publisher against Debian's mosquitto: `qmhost run --scenario
// swell --mqtt ...` as a process (a 3 s swell on phase A 5 s after the start
// and every 20 s after), the publisher in this process for its outbox's bound
// and order. Everything is awaited with deadlines.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "EventDatabase.h"
#include "HomeAssistantDiscovery.h"
#include "MqttBroker.h"
#include "MqttPublisher.h"
#include "PublishedQuantities.h"

namespace {

using nlohmann::json;
const std::string METER = "meter-1", BASE = "qm9000/" + METER + "/";

json parsed(const std::string& text) {
    return json::parse(text, nullptr, false);
}

int64_t nowMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One number from the database, -1 when there is none.
int64_t queried(const std::string& database, const std::string& sql) {
    sqlite3* pDb = nullptr;
    sqlite3_stmt* p = nullptr;
    sqlite3_open_v2(database.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(pDb, 2000);
    sqlite3_prepare_v2(pDb, sql.c_str(), -1, &p, nullptr);
    const int64_t llValue = sqlite3_step(p) == SQLITE_ROW ? sqlite3_column_int64(p, 0) : -1;
    sqlite3_finalize(p);
    sqlite3_close(pDb);
    return llValue;
}

bool waitUntil(const std::function<bool()>& done, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (; !done(); std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (std::chrono::steady_clock::now() > deadline) return false;
    return true;
}

// `qmhost run` on the swell scenario in a directory of its own, restarted
// there with the same database.
class MeteredHost {
public:
    MeteredHost() {
        for (const char* pszName : {"QM9000.json", "Cal9000.json", "Init9000.json", "CfgProbe.json"})
            m_dir.write(pszName, readFile(std::string(QM_CONFIG_DIR "/") + pszName));
    }
    ~MeteredHost() { kill(SIGKILL); }
    void start(std::vector<std::string> options) {
        options.insert(options.begin(), {"qmhost", "run", "--log", "--scenario", "swell", "--mqtt-id", METER,
                                         "--db", database(), "--seconds", "900"});
        m_pid = fork();
        if (m_pid == 0) {
            setenv("QM_APP_DIR", m_dir.path().c_str(), 1);
            const int nLog = open(m_dir.path("host.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(open("/dev/null", O_RDONLY), STDIN_FILENO), dup2(nLog, STDOUT_FILENO),
                dup2(nLog, STDERR_FILENO);
            std::vector<char*> argv;
            for (std::string& option : options) argv.push_back(option.data());
            argv.push_back(nullptr);
            execv(QM_HOST_PATH, argv.data());
            _exit(127);
        }
    }
    // Its exit status, or -1 when it was killed.
    int kill(int nSignal) {
        if (m_pid <= 0) return -1;
        ::kill(m_pid, nSignal);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string database() const { return m_dir.path("qm9000.db"); }
    std::string log() const { return readFile(m_dir.path("host.log")); }

private:
    ScratchDirectory m_dir;
    pid_t m_pid = -1;
};

// The payloads on `topic` that parse as JSON objects holding `key`.
std::vector<json> objects(const Received& received, const std::string& topic, const char* pszKey) {
    std::vector<json> found;
    for (const ReceivedMessage& message : on(received, topic)) {
        const json object = parsed(message.payload);
        if (object.is_object() && object.contains(pszKey)) found.push_back(object);
    }
    return found;
}

bool saysOffline(const Received& received) {
    const Received availability = on(received, BASE + "availability");
    return !availability.empty() && availability.back().payload == "offline";
}

bool hasDiscovery(const Received& received, bool bEmpty) {
    for (const PublishedQuantity& quantity : publishedQuantities()) {
        const Received configs =
            on(received, "homeassistant/sensor/" + METER + "/" + discoveryObject(quantity.key) + "/config");
        if (configs.empty() || configs.back().payload.empty() != bEmpty) return false;
    }
    return true;
}

// Home Assistant's discovery against the catalogue, the state against the
// published record as the web API gives it, a swell's event with files the
// API serves, and "offline" by the last will when the host is killed.
TEST(MqttHost, PublishesTheCatalogueTheRecordAndEventsAndDiesOffline) {
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port());
    MeteredHost host;
    const int nWebPort = probeLoopback(0);
    host.start({"--mqtt", broker.url(), "--web", std::to_string(nWebPort)});
    ASSERT_TRUE(subscriber.waitFor(
        [](const Received& r) { return hasDiscovery(r, false) && !objects(r, BASE + "event", "id").empty(); },
        40))
        << host.log();
    const Received received = subscriber.received();
    EXPECT_EQ(on(received, BASE + "availability").at(0).payload, "online");
    for (const PublishedQuantity& quantity : publishedQuantities()) {
        SCOPED_TRACE(quantity.key);
        const std::string object = discoveryObject(quantity.key);
        const json config =
            parsed(on(received, "homeassistant/sensor/" + METER + "/" + object + "/config").back().payload);
        const bool bLifetime = quantity.source == QuantitySource::Lifetime;
        EXPECT_EQ(config.value("unique_id", ""), "qm9000_" + METER + "_" + object);
        EXPECT_EQ(config.value("state_topic", ""), BASE + (bLifetime ? "energy" : "state"));
        EXPECT_EQ(config.value("value_template", ""), "{{ value_json." + quantity.key + " }}");
        EXPECT_EQ(config.value("unit_of_measurement", ""), quantity.unit);
        EXPECT_EQ(config.value("device_class", ""), quantity.deviceClass);
        EXPECT_EQ(config.value("state_class", ""), bLifetime ? "total_increasing" : "measurement");
        EXPECT_EQ(config.value("availability_topic", ""), BASE + "availability");
        EXPECT_TRUE(config["device"]["identifiers"] == json::array({"qm9000_" + METER}) &&
                    config["device"]["model"] == "QM9000" &&
                    !config["device"].value("sw_version", "").empty());
    }

    // A state and the record read just after agree, at least once.
    httplib::Client web("127.0.0.1", nWebPort);
    std::string differences;
    for (int nTry = 0; nTry < 10; nTry++) {
        const auto answer = web.Get("/api/records/10");
        ASSERT_TRUE(answer && answer->status == 200);
        const json record = parsed(answer->body)["values"];
        const json state = objects(subscriber.received(), BASE + "state", "timeMicros").back();
        differences.clear();
        for (const PublishedQuantity& quantity : publishedQuantities()) {
            if (quantity.source != QuantitySource::Journal) continue;
            const double dExpected = record.value(quantity.key, NAN), dGot = state.value(quantity.key, NAN);
            if (!(std::fabs(dGot - dExpected) <= 1e-3 * std::fabs(dExpected) + 1e-3))
                differences +=
                    quantity.key + " " + std::to_string(dGot) + " != " + std::to_string(dExpected) + "; ";
        }
        if (differences.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(differences, "");
    const auto status = web.Get("/api/status");
    const json health = status ? parsed(status->body) : json();
    EXPECT_TRUE(health.value(json::json_pointer("/mqtt/connected"), false)) << health;
    EXPECT_FALSE(objects(received, BASE + "status", "mqtt").empty());

    const json event = objects(received, BASE + "event", "id").at(0);
    EXPECT_EQ(event.value("classification", ""), "swell");
    EXPECT_EQ(event.value("phases", ""), "A");
    EXPECT_NEAR(event.value("extreme", 0.0), 264.5, 1.0);
    EXPECT_NEAR(event.value("duration", 0.0), 3.0, 0.2);
    const auto csv = web.Get(event.value("csv", "").c_str());
    EXPECT_TRUE(csv && csv->status == 200);
    EXPECT_EQ(event["comtrade"],
              json::array({"/api/events/" + std::to_string(event.value("id", 0)) + ".cfg",
                           "/api/events/" + std::to_string(event.value("id", 0)) + ".dat"}));

    host.kill(SIGKILL);
    EXPECT_TRUE(subscriber.waitFor(saysOffline, 10));
}

// The broker frozen during a swell and an interval (stored as the recorder
// does: the shortest interval the module takes is 5 minutes), so both are
// sent and never acknowledged; the host killed, the broker too (losing them),
// the host restarted while the broker is away, which comes back 20 s after it
// froze: both arrive once, in order, with their own times.
TEST(MqttHost, DeliversWhatHappenedWhileTheBrokerWasAwayOnceInOrder) {
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port());
    MeteredHost host;
    host.start({"--mqtt", broker.url()});
    ASSERT_TRUE(subscriber.waitFor([](const Received& r) { return !on(r, BASE + "state").empty(); }, 20))
        << host.log();
    broker.stop(SIGSTOP);
    const int64_t llAway = nowMicros();
    const std::string outboxed = "SELECT COUNT(*) FROM mqtt_outbox WHERE topic = '" + BASE;
    ASSERT_TRUE(waitUntil([&] { return queried(host.database(), outboxed + "event'") > 0; }, 40))
        << host.log();
    ACCUMULATOR_DATA interval{};
    interval.m_ttStartTime = static_cast<time_t>(llAway / 1000000);
    interval.m_fEnergyAccum[0] = 12.5f;
    EventDatabase database;
    std::string error;
    ASSERT_TRUE(database.open(host.database(), error) && database.storeInterval(interval, error)) << error;
    ASSERT_TRUE(waitUntil([&] { return queried(host.database(), outboxed + "interval'") > 0; }, 10));
    const int64_t llEventStart =
        queried(host.database(), "SELECT start_us FROM events WHERE start_us > " + std::to_string(llAway) +
                                     " ORDER BY id LIMIT 1");
    host.kill(SIGKILL);
    broker.stop(SIGKILL);
    host.start({"--mqtt", broker.url()});
    waitUntil([&] { return nowMicros() - llAway > 20000000; }, 30);
    broker.start();

    const int64_t llIntervalEnd = int64_t{interval.m_ttStartTime} * 1000000;
    const auto at = [&](const Received& r, const char* pszTopic, const char* pszTime, int64_t llTime) {
        std::vector<json> found;
        for (const json& object : objects(r, BASE + pszTopic, pszTime))
            if (object.value(pszTime, int64_t{0}) == llTime) found.push_back(object);
        return found;
    };
    ASSERT_TRUE(subscriber.waitFor(
        [&](const Received& r) {
            return !at(r, "interval", "endMicros", llIntervalEnd).empty() && !on(r, BASE + "state").empty();
        },
        60))
        << host.log();
    // Anything sent again would be followed by the states sent once the outbox is empty.
    ASSERT_TRUE(
        waitUntil([&] { return queried(host.database(), "SELECT COUNT(*) FROM mqtt_outbox") == 0; }, 20));
    const size_t states = on(subscriber.received(), BASE + "state").size();
    ASSERT_TRUE(
        subscriber.waitFor([&](const Received& r) { return on(r, BASE + "state").size() > states + 1; }, 10));
    const Received received = subscriber.received();
    const std::vector<json> events = at(received, "event", "startMicros", llEventStart);
    const std::vector<json> intervals = at(received, "interval", "endMicros", llIntervalEnd);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(intervals.size(), 1u);
    EXPECT_EQ(intervals[0]["energy"].value("AWATTHR", 0.0), 12.5);
    size_t eventAt = 0, intervalAt = 0;
    for (size_t i = 0; i < received.size(); i++) {
        if (parsed(received[i].payload) == events[0]) eventAt = i;
        if (parsed(received[i].payload) == intervals[0]) intervalAt = i;
    }
    EXPECT_LT(eventAt, intervalAt);
}

// Discovery turned off empties its topics; Influx lines carry the meter, the
// phase and the time; a clean stop says "offline".
TEST(MqttHost, DiscoveryOffRemovesItAndInfluxLinesCarryTheMeter) {
    MqttBroker broker;
    MqttSubscriber subscriber(broker.port());
    MeteredHost host;
    host.start({"--mqtt", broker.url()});
    ASSERT_TRUE(subscriber.waitFor([](const Received& r) { return hasDiscovery(r, false); }, 20))
        << host.log();
    EXPECT_EQ(host.kill(SIGTERM), 0);
    // A subscriber that comes later gets only what is retained: the discovery and "offline".
    MqttSubscriber late(broker.port(), "late-subscriber");
    ASSERT_TRUE(late.waitFor([](const Received& r) { return hasDiscovery(r, false) && saysOffline(r); }, 10));

    host.start({"--mqtt", broker.url(), "--mqtt-discovery", "off", "--mqtt-format", "influx"});
    ASSERT_TRUE(subscriber.waitFor(
        [](const Received& r) { return hasDiscovery(r, true) && !on(r, BASE + "state").empty(); }, 20))
        << host.log();
    // Each quantity a field of its phase's line, which ends in the time in nanoseconds.
    const std::string lines = "\n" + on(subscriber.received(), BASE + "state").back().payload;
    for (const PublishedQuantity& quantity : publishedQuantities()) {
        if (quantity.source != QuantitySource::Journal) continue;
        std::smatch match;
        const std::string head =
            "\nqm9000_state,meter=" + METER + (quantity.phase.empty() ? "" : ",phase=" + quantity.phase);
        const std::string field =
            quantity.phase.empty()
                ? quantity.key
                : std::regex_replace(quantity.key, std::regex("_" + quantity.phase + "$"), "");
        ASSERT_TRUE(std::regex_search(lines, match,
                                      std::regex(head + R"( (\S+,)?)" + field + R"(=[-0-9.e]+\S* (\d+)\n)")))
            << quantity.key << lines;
        EXPECT_NEAR(std::stod(match[2]) / 1e3, static_cast<double>(nowMicros()), 3e6);
    }
}

// The publisher in this process, its broker away: the outbox keeps the
// newest within its bound, counting the oldest dropped; a new publisher on
// the same database sends what was kept first, in order, so the energy never
// goes down.
TEST(MqttPublisher, KeepsTheNewestWithinItsBoundAndSendsThemFirst) {
    MqttBroker broker;
    broker.stop();
    ScratchDirectory dir;
    std::atomic<int> nReading{0};
    MqttOptions options;
    std::string error;  // a user and password as a URL writes them: the broker takes any
    ASSERT_TRUE(parseMqttUrl("mqtt://m%3A1:p%40ss@127.0.0.1:" + std::to_string(broker.port()),
                             options.connection.url, error));
    EXPECT_TRUE(options.connection.url.user == "m:1" && options.connection.url.password == "p@ss");
    options.device.meterId = METER;
    options.databasePath = dir.path("qm9000.db");
    options.maxQueued = 3;
    options.nEnergyMillis = 20;
    MqttSources sources;
    sources.lifetime = [&] {
        LifetimeTotals totals;
        totals.llTimeMicros = ++nReading;
        totals.values.fill(nReading * 10.0);
        return totals;
    };
    auto publisher = std::make_unique<MqttPublisher>(options, sources);
    ASSERT_TRUE(publisher->start(error)) << error;
    ASSERT_TRUE(waitUntil([&] { return publisher->counts().ullDropped >= 3; }, 10));
    publisher.reset();
    const int nKept = nReading;  // the last three, from nKept - 2 on

    broker.start();
    MqttSubscriber subscriber(broker.port());
    ASSERT_TRUE(subscriber.waitFor([](const Received& r) { return !on(r, SUBSCRIBED).empty(); }, 10));
    options.nEnergyMillis = 60000;
    options.maxQueued = 100;
    publisher = std::make_unique<MqttPublisher>(options, sources);
    ASSERT_TRUE(publisher->start(error)) << error;
    ASSERT_TRUE(subscriber.waitFor([](const Received& r) { return on(r, BASE + "energy").size() >= 4; }, 20));
    const Received energy = on(subscriber.received(), BASE + "energy");
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(parsed(energy[i].payload).value("timeMicros", 0), nKept - 2 + i) << energy[i].payload;
        EXPECT_EQ(parsed(energy[i].payload).value("WH_IMPORT_TOT", 0.0), (nKept - 2 + i) * 10.0);
    }
    EXPECT_TRUE(waitUntil(
        [&] { return publisher->counts().ullDelivered == 4 && publisher->counts().ullQueued == 0; }, 5));
}

}  // namespace
