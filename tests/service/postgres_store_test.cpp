// The PostgreSQL catalogue store: the store contract on a real server, and
// the ways a server fails a load: not there, silent, stopping or freezing in
// the middle of a load, refusing the database or a write.
//
// The server comes from the ctest fixture (pg-server.sh) through
// KEVRA_TEST_PG, a libpq key=value string whose host is the server's socket
// folder. Each contract catalogue is a
// schema of its own in that database. A server that cannot be reached skips
// these tests, except under CI=true, where they fail.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/error.h"
#include "service/catalogue_tools.h"
#include "service/task_service.h"
#include "store_contract.h"
#include "test_util.h"

namespace kevra::service {
namespace {

using testing::CatalogueWriter;
using testing::TaskIds;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The socket folder of the test server: the host of KEVRA_TEST_PG, where
// pg-server.sh also leaves its notes.
std::string ServerDir() {
    std::string c = Env("KEVRA_TEST_PG");
    size_t b = c.find("host=");
    if (b == std::string::npos) return "";
    b += 5;
    return c.substr(b, c.find(' ', b) - b);
}

// Why the test server cannot be used, or "" when it can.
const std::string& ServerProblem() {
    static const std::string problem = [] {
        std::string conninfo = Env("KEVRA_TEST_PG");
        if (conninfo.empty()) return std::string("KEVRA_TEST_PG is not set (run through ctest)");
        std::string marker = ServerDir() + "/unavailable";
        if (!ServerDir().empty() && ::access(marker.c_str(), F_OK) == 0)
            return "the test server could not be started: " + testing::ReadFile(marker);
        try {
            OpenDatabase(ResolveMachineName(conninfo), OpenMode::kReadOnly);
            return std::string();
        } catch (const RuntimeError& e) {
            return e.Description();
        }
    }();
    return problem;
}

#define KEVRA_REQUIRE_SERVER()                                                 \
    do {                                                                       \
        if (!ServerProblem().empty()) {                                        \
            if (Env("CI") == "true") FAIL() << "CI=true: " << ServerProblem(); \
            GTEST_SKIP() << "no PostgreSQL test server: " << ServerProblem();  \
        }                                                                      \
    } while (0)

// A connection string for the test server with `extra` appended.
std::string Conninfo(const std::string& extra = "") {
    std::string c = Env("KEVRA_TEST_PG");
    return extra.empty() ? c : c + " " + extra;
}

std::unique_ptr<Database> Admin() {
    return OpenDatabase(ResolveMachineName(Conninfo()), OpenMode::kReadWrite);
}

class PostgresFactory : public testing::StoreFactory {
  public:
    std::string Kind() const override { return "postgres"; }
    std::string Unavailable() override { return ServerProblem(); }
    std::string NewCatalogue() override {
        std::string schema =
            "contract_" + std::to_string(::getpid()) + "_" + std::to_string(++count_);
        Admin()->ExecScript("CREATE SCHEMA " + schema);
        return Conninfo("options='-c search_path=" + schema + "'");
    }

  private:
    int count_ = 0;
};

// A TCP stand-in for the server: forwards to the real server's socket until
// the client sends `trigger`, then either cuts both connections (the server
// stopped) or stops forwarding while holding them open (the server froze).
class Proxy {
  public:
    enum class Then { kCut, kFreeze };

    Proxy(std::string trigger, Then then) : trigger_(std::move(trigger)), then_(then) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        if (::pipe(wake_) != 0) std::abort();
        thread_ = std::thread([this] { Run(); });
    }
    ~Proxy() {
        stop_ = true;
        (void)!::write(wake_[1], "x", 1);
        thread_.join();
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    int Port() const { return port_; }
    bool Triggered() const { return triggered_; }

  private:
    int ConnectUpstream() {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = ServerDir() + "/.s.PGSQL.54329";
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void Run() {
        std::vector<int> open_fds;
        int client = -1, server = -1;
        char buf[65536];
        while (!stop_) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            const bool forwarding = client >= 0 && !(triggered_ && then_ == Then::kFreeze);
            if (forwarding) {
                fds.push_back({client, POLLIN, 0});
                fds.push_back({server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
            if (fds[0].revents) break;
            if (fds[1].revents & POLLIN) {
                int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                int s = c >= 0 ? ConnectUpstream() : -1;
                if (c >= 0 && s >= 0) {
                    client = c;
                    server = s;
                    open_fds.push_back(c);
                    open_fds.push_back(s);
                } else if (c >= 0) {
                    ::close(c);
                }
                continue;
            }
            if (!forwarding) continue;
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const bool from_client = fds[i].fd == client;
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    ::shutdown(client, SHUT_RDWR);
                    ::shutdown(server, SHUT_RDWR);
                    client = server = -1;
                    break;
                }
                if (from_client && std::string_view(buf, static_cast<size_t>(n)).find(trigger_) !=
                                       std::string_view::npos) {
                    triggered_ = true;
                    if (then_ == Then::kCut) {
                        ::shutdown(client, SHUT_RDWR);
                        ::shutdown(server, SHUT_RDWR);
                        client = server = -1;
                    }
                    break;
                }
                (void)!::write(from_client ? server : client, buf, static_cast<size_t>(n));
            }
        }
        for (int fd : open_fds) ::close(fd);
    }

    std::string trigger_;
    Then then_;
    int listener_ = -1, port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false}, triggered_{false};
    std::thread thread_;
};

// A catalogue in its own schema with one task for everyone.
std::string OneTaskCatalogue() {
    std::string target = testing::ContractStore()->NewCatalogue();
    CatalogueWriter(target).Task(1, 1, Variant(int32_t{0}), Variant("Front Office"), 1).Grant(1, 1);
    return target;
}

// The options part of a contract catalogue's connection string, and the
// schema it names.
std::string SearchPath(const std::string& target) { return target.substr(target.find("options=")); }
std::string SchemaOf(const std::string& target) {
    size_t b = target.find("search_path=") + 12;
    return target.substr(b, target.find('\'', b) - b);
}

RuntimeError LoadError(const std::string& machine_name, double* seconds = nullptr) {
    auto start = std::chrono::steady_clock::now();
    try {
        RetrieveTaskRows(machine_name, TaskQuery{0, "", "", 1});
    } catch (const RuntimeError& e) {
        if (seconds)
            *seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return e;
    }
    ADD_FAILURE() << "no error loading " << machine_name;
    return RuntimeError(0, "");
}

// A TCP port on which nothing listens.
int ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(PostgresStore, UnreachableServersAreNamed) {
    const int port = ClosedPort();
    RuntimeError refused = LoadError("host=127.0.0.1 port=" + std::to_string(port));
    EXPECT_EQ(refused.Number(), err::kServerUnavailable);
    EXPECT_EQ(refused.Description().rfind("Cannot connect to the catalogue server \"127.0.0.1\" "
                                          "port " +
                                              std::to_string(port) + ":",
                                          0),
              0u)
        << refused.Description();

    RuntimeError unknown = LoadError("no-such-host.invalid");
    EXPECT_EQ(unknown.Number(), err::kServerUnavailable);
    EXPECT_NE(unknown.Description().find("server \"no-such-host.invalid\""), std::string::npos)
        << unknown.Description();

    RuntimeError secret =
        LoadError("postgresql://kevra:s3cret@127.0.0.1:" + std::to_string(port) + "/kevra");
    EXPECT_EQ(secret.Number(), err::kServerUnavailable);
    EXPECT_EQ(secret.Description().find("s3cret"), std::string::npos) << secret.Description();
}

TEST(PostgresStore, SilentServerEndsTheLoadAtTheConnectTimeout) {
    // Accepts connections (the kernel does) but never says a word.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string where = "host=127.0.0.1 port=" + std::to_string(ntohs(addr.sin_port)) +
                              " sslmode=disable gssencmode=disable";

    double seconds = 0;
    RuntimeError set = LoadError(where + " connect_timeout=2", &seconds);
    EXPECT_EQ(set.Number(), err::kServerUnavailable) << set.Description();
    EXPECT_GE(seconds, 1.5);
    EXPECT_LT(seconds, 4.0) << "the connection string's own timeout wins";

    RuntimeError by_default = LoadError(where, &seconds);
    EXPECT_EQ(by_default.Number(), err::kServerUnavailable);
    EXPECT_NE(by_default.Description().find("server \"127.0.0.1\""), std::string::npos);
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 8.0) << "5 seconds unless the string sets a timeout";
    ::close(fd);
}

TEST(PostgresStore, ServerStoppingInTheMiddleOfALoadEndsIt) {
    KEVRA_REQUIRE_SERVER();
    std::string target = OneTaskCatalogue();
    Proxy proxy("ORDER BY t.sort_order", Proxy::Then::kCut);
    const std::string via_proxy = "host=127.0.0.1 port=" + std::to_string(proxy.Port()) +
                                  " user=kevra dbname=kevra sslmode=disable gssencmode=disable " +
                                  SearchPath(target);
    RuntimeError e = LoadError(via_proxy);
    EXPECT_TRUE(proxy.Triggered()) << "the cut came after the schema check, during the selection";
    EXPECT_EQ(e.Number(), err::kServerUnavailable);
    EXPECT_NE(e.Description().find("The catalogue server \"127.0.0.1\""), std::string::npos);
    EXPECT_NE(e.Description().find("stopped answering"), std::string::npos) << e.Description();
    // The next load, on a server that answers, goes through.
    EXPECT_EQ(TaskIds(RetrieveTaskRows(target, TaskQuery{0, "", "", 1})), std::vector<int64_t>{1});
}

TEST(PostgresStore, ServerFreezingInTheMiddleOfALoadEndsItInBoundedTime) {
    KEVRA_REQUIRE_SERVER();
    std::string target = OneTaskCatalogue();
    SetPostgresStatementTimeout(std::chrono::milliseconds(1500));
    Proxy proxy("ORDER BY t.sort_order", Proxy::Then::kFreeze);
    const std::string via_proxy = "host=127.0.0.1 port=" + std::to_string(proxy.Port()) +
                                  " user=kevra dbname=kevra sslmode=disable gssencmode=disable " +
                                  SearchPath(target);
    double seconds = 0;
    RuntimeError e = LoadError(via_proxy, &seconds);
    SetPostgresStatementTimeout(std::chrono::seconds(30));
    EXPECT_TRUE(proxy.Triggered());
    EXPECT_EQ(e.Number(), err::kServerUnavailable);
    EXPECT_NE(e.Description().find("stopped answering: no answer within 2 seconds"),
              std::string::npos)
        << e.Description();
    EXPECT_GE(seconds, 1.4);
    EXPECT_LT(seconds, 5.0);
}

TEST(PostgresStore, MissingDatabaseSaysSo) {
    KEVRA_REQUIRE_SERVER();
    std::string conninfo = Conninfo();
    conninfo.replace(conninfo.find("dbname=kevra"), 12, "dbname=no_such_catalogue");
    RuntimeError e = LoadError(conninfo);
    EXPECT_EQ(e.Number(), err::kDatabase) << "the server answered: not a network problem";
    EXPECT_NE(e.Description().find("database \"no_such_catalogue\" does not exist"),
              std::string::npos)
        << e.Description();
    EXPECT_NE(e.Description().find("create the database first"), std::string::npos);
}

TEST(PostgresStore, ReaderRoleLoadsButCannotImport) {
    KEVRA_REQUIRE_SERVER();
    std::string target = OneTaskCatalogue();
    const std::string schema = SchemaOf(target);
    auto admin = Admin();
    admin->ExecScript(
        "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
        "'kevra_reader') THEN CREATE ROLE kevra_reader LOGIN; END IF; END $$");
    admin->ExecScript("GRANT USAGE ON SCHEMA " + schema +
                      " TO kevra_reader; GRANT SELECT ON ALL "
                      "TABLES IN SCHEMA " +
                      schema + " TO kevra_reader");
    std::string reader = target;
    reader.replace(reader.find("user=kevra"), 10, "user=kevra_reader");
    EXPECT_EQ(TaskIds(RetrieveTaskRows(reader, TaskQuery{0, "", "", 1})), std::vector<int64_t>{1});

    testing::ScratchDir dir;
    std::string json =
        dir.Write("c.json", R"([{"TaskId": 5, "TaskParent": 0, "TaskDescription": "x"}])");
    try {
        ImportJson(json, reader, 1);
        FAIL() << "a reader imported";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.Number(), err::kPermissionDenied) << e.Description();
        EXPECT_NE(e.Description().find("refused access"), std::string::npos);
    }
    EXPECT_EQ(TaskIds(RetrieveTaskRows(target, TaskQuery{0, "", "", 1})), std::vector<int64_t>{1});
}

}  // namespace

testing::StoreFactory* testing::ContractStore() {
    static PostgresFactory factory;
    return &factory;
}

}  // namespace kevra::service
