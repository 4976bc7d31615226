// The PostgreSQL catalogue store: the store contract on a real server, and
// the ways a server fails a load: not there, silent, stopping or freezing in
// the middle of a load, refusing the role, the database, a schema or a
// table; and addresses, malformed or not, whose password no message shows.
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
#include <cstring>
#include <future>
#include <thread>

#include "platform/error.h"
#include "service/catalogue_location.h"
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
    ASSERT_EQ(::listen(fd, 16), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string port = std::to_string(ntohs(addr.sin_port));
    const std::string where = "host=127.0.0.1 port=" + port + " sslmode=disable gssencmode=disable";

    struct Case {
        std::string address;
        double min_seconds, max_seconds;
        const char* why;
    };
    // libpq waits for ever at 0; a load must not, whatever the address says.
    const Case cases[] = {
        {where + " connect_timeout=2", 1.5, 4.0, "the address's own timeout wins"},
        {where, 4.5, 8.0, "5 seconds unless the address sets a timeout"},
        {where + " connect_timeout=0", 4.5, 8.0, "0 means the default, not for ever"},
        {where + " connect_timeout=-3", 4.5, 8.0, "a negative timeout means the default"},
        {"postgresql://127.0.0.1:" + port +
             "/kevra?connect_timeout=0&sslmode=disable&gssencmode=disable",
         4.5, 8.0, "0 in a URI means the default too"},
    };
    // All at once, so the test takes one timeout; should one wait for ever,
    // closing the listener after 12 seconds resets its connection.
    std::vector<std::future<std::pair<RuntimeError, double>>> loads;
    for (const Case& c : cases)
        loads.push_back(std::async(std::launch::async, [address = c.address] {
            double seconds = 0;
            RuntimeError e = LoadError(address, &seconds);
            return std::make_pair(e, seconds);
        }));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    for (auto& load : loads) load.wait_until(give_up);
    ::close(fd);
    for (size_t i = 0; i < loads.size(); ++i) {
        auto [e, seconds] = loads[i].get();
        SCOPED_TRACE(cases[i].address);
        EXPECT_EQ(e.Number(), err::kServerUnavailable) << e.Description();
        EXPECT_NE(e.Description().find("server \"127.0.0.1\" port " + port), std::string::npos)
            << e.Description();
        EXPECT_GE(seconds, cases[i].min_seconds) << cases[i].why;
        EXPECT_LT(seconds, cases[i].max_seconds) << cases[i].why;
    }
}

// Malformed addresses, and good ones of a server that is not there: the
// error says what is wrong without the password, and so does every name the
// tools give the catalogue. (Through kevra-catalog and the control:
// control-stores.sh.)
TEST(PostgresAddress, MessagesNeverShowThePassword) {
    const std::string port = std::to_string(ClosedPort());
    struct Case {
        std::string address;
        int32_t number;
        const char* says;
    };
    const Case cases[] = {
        {"postgresql://u:Sekr3tPw@[::1", err::kInvalidArgument, "is not closed by ]"},
        {"postgresql://u:Sekr3tPw@[]/db", err::kInvalidArgument, "is empty"},
        {"postgresql://u:Sekr3tPw%zz@host/db", err::kInvalidArgument,
         "a % in the password is not followed by two hexadecimal digits"},
        {"postgresql://u:Sekr3tPw%00@host/db", err::kInvalidArgument, "the password holds %00"},
        {"postgresql://u:Sekr3t@Pw@host/db", err::kInvalidArgument,
         "write an @ in the user name or password as %40"},
        {"postgresql://u:Sekr3tPw@host/db?sslmode", err::kInvalidArgument,
         "query parameter 1 is no key=value pair"},
        {"postgresql://u:Sekr3tPw@host/db?a=b=c", err::kInvalidArgument, "more than one \"=\""},
        {"postgresql://u:Sekr3tPw@host/db?passwd=x", err::kInvalidArgument,
         "there is no connection setting \"passwd\""},
        {"postgresql://u:Sekr3tPw/db", err::kInvalidArgument,
         "a port is not a number from 1 to 65535"},
        {"host=127.0.0.1 password='Sekr3tPw", err::kInvalidArgument,
         "opens a single quote that is never closed"},
        {"host=127.0.0.1 Sekr3tPw", err::kInvalidArgument, "setting 2 is no key=value pair"},
        {"host=127.0.0.1 password = Sekr3tPw passwd=x", err::kInvalidArgument,
         "there is no connection setting \"passwd\""},
        {"host=127.0.0.1 port=" + port + " password=Sekr3tPw", err::kServerUnavailable,
         "Cannot connect to the catalogue server \"127.0.0.1\" port "},
        {"postgresql://kevra:Sekr3tPw@127.0.0.1:" + port + "/kevra", err::kServerUnavailable,
         "Cannot connect to the catalogue server \"127.0.0.1\" port "},
        // libpq reads only a lower-case scheme: anything else was taken for
        // a key=value string, and its error quoted the address whole.
        {"PostgreSQL://kevra:Sekr3tPw@127.0.0.1:" + port + "/kevra", err::kServerUnavailable,
         "database \"kevra\": connection to server at \"127.0.0.1\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        RuntimeError e = LoadError(c.address);
        EXPECT_EQ(e.Number(), c.number) << e.Description();
        EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
        EXPECT_EQ(e.Description().find("Sekr3t"), std::string::npos) << e.Description();
        EXPECT_EQ(DisplayName(c.address).find("Sekr3t"), std::string::npos)
            << DisplayName(c.address);
    }
}

TEST(PostgresAddress, DisplayNamesTheServerAsLibpqReadsTheAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"postgresql://u:pw@db1:5433/hotel?sslmode=require",
         "server \"db1\" port 5433 database \"hotel\""},
        {"postgres://%2Fvar%2Frun%2Fpg/kevra", "server \"/var/run/pg\" database \"kevra\""},
        {"postgresql://[::1]:5432,db2:5433/x", "server \"::1,db2\" port 5432,5433 database \"x\""},
        {"postgresql:///cat?host=%2Ftmp&port=6000", "server \"/tmp\" port 6000 database \"cat\""},
        {"host='db 1' port = 5432 dbname=it\\'s password=pw",
         "server \"db 1\" port 5432 database \"it's\""},
        {"hostaddr=10.0.0.1 dbname=kevra", "server \"10.0.0.1\" database \"kevra\""},
        {"service=hotel", "service \"hotel\""},
        {"dbname=kevra", "server \"localhost\" database \"kevra\""},
        {"pms-01", "server \"pms-01\" database \"kevra\""},
        // A port that is no number is left out: it may be a password that
        // lost its "@".
        {"postgresql://u:pw/db", "server \"u\" database \"db\""},
    };
    for (const auto& [address, display] : cases)
        EXPECT_EQ(DisplayName(address), display) << address;
}

TEST(PostgresStore, BadPortOrSslModeIsABadAddressNotADeadServer) {
    const std::pair<std::string, const char*> cases[] = {
        {"host=127.0.0.1 port=abc", "a port is not a number from 1 to 65535"},
        {"host=127.0.0.1 port=0", "a port is not a number from 1 to 65535"},
        {"host=127.0.0.1 port=70000", "a port is not a number from 1 to 65535"},
        {"host=a,b port=5432,x", "a port is not a number from 1 to 65535"},
        {"postgresql://127.0.0.1:99999/kevra", "a port is not a number from 1 to 65535"},
        {"host=127.0.0.1 sslmode=requre",
         "sslmode \"requre\" is not one of disable, allow, prefer, require, verify-ca, "
         "verify-full"},
        {"postgresql://127.0.0.1/kevra?gssencmode=always", "gssencmode \"always\" is not one of"},
        {"host=127.0.0.1 connect_timeout=soon", "connect_timeout is not a whole number"},
    };
    for (const auto& [address, says] : cases) {
        SCOPED_TRACE(address);
        RuntimeError e = LoadError(address);
        EXPECT_EQ(e.Number(), err::kInvalidArgument) << e.Description();
        EXPECT_NE(e.Description().find(says), std::string::npos) << e.Description();
    }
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

// A server that answers every connection's startup message with `reply`
// (protocol messages) and hangs up: refusals the test server, which trusts
// every local connection, never gives.
class CannedServer {
  public:
    explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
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
        thread_ = std::thread([this] { Run(); });
    }
    ~CannedServer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string Address(const std::string& extra = "") const {
        return "host=127.0.0.1 port=" + std::to_string(port_) +
               " user=kevra dbname=kevra sslmode=disable gssencmode=disable connect_timeout=3 " +
               extra;
    }

    // An ErrorResponse of severity FATAL.
    static std::string Error(const std::string& state, const std::string& text) {
        std::string fields = std::string("SFATAL") + '\0' + "VFATAL" + '\0' + "C" + state + '\0' +
                             "M" + text + '\0' + '\0';
        return Message('E', fields);
    }
    // An AuthenticationCleartextPassword request.
    static std::string AsksForPassword() { return Message('R', std::string("\0\0\0\3", 4)); }

  private:
    static std::string Message(char type, const std::string& body) {
        const uint32_t length = htonl(static_cast<uint32_t>(body.size() + 4));
        return std::string(1, type) + std::string(reinterpret_cast<const char*>(&length), 4) + body;
    }

    void Run() {
        for (;;) {
            int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            // The startup message: its length, then that many bytes less 4.
            char buf[1024];
            size_t have = 0, want = 4;
            while (have < want) {
                ssize_t n = ::read(client, buf + have, std::min(sizeof buf, want) - have);
                if (n <= 0) break;
                have += static_cast<size_t>(n);
                if (have == 4 && want == 4) {
                    uint32_t length;
                    std::memcpy(&length, buf, 4);
                    want = std::min<size_t>(ntohl(length), sizeof buf);
                }
            }
            (void)!::write(client, reply_.data(), reply_.size());
            // Wait for the client to hang up, as a server that sent a FATAL does.
            while (::read(client, buf, sizeof buf) > 0) {
            }
            ::close(client);
        }
    }

    std::string reply_;
    int listener_ = -1, port_ = 0;
    std::thread thread_;
};

TEST(PostgresStore, ServerRefusalsAreToldApartByTheirState) {
    struct Case {
        std::string reply, extra;
        int32_t number;
        const char* says;
    };
    const Case cases[] = {
        {CannedServer::Error("28P01", "password authentication failed for user \"kevra\""),
         "password=Sekr3tPw", err::kPermissionDenied,
         "password authentication failed for user \"kevra\" (check the password in the address "
         "or ~/.pgpass)"},
        // The words are the server's, in its language; the state is not.
        {CannedServer::Error("28P01", "Passwort-Authentifizierung fehlgeschlagen"),
         "password=Sekr3tPw", err::kPermissionDenied, "(check the password"},
        {CannedServer::Error("28000", "no pg_hba.conf entry for host \"127.0.0.1\""), "",
         err::kPermissionDenied,
         "the server refused the role: no pg_hba.conf entry for host \"127.0.0.1\" (check the "
         "user"},
        {CannedServer::Error("3D000", "database \"kevra\" does not exist"), "", err::kDatabase,
         "(create the database first"},
        {CannedServer::Error("42501", "permission denied for database \"kevra\""), "",
         err::kPermissionDenied, "(ask for the CONNECT grant on the database)"},
        {CannedServer::Error("57P03", "the database system is starting up"), "",
         err::kServerUnavailable, ": the database system is starting up"},
        {CannedServer::AsksForPassword(), "", err::kPermissionDenied,
         "the server asks for a password and the address gives none"},
    };
    for (const Case& c : cases) {
        CannedServer server(c.reply);
        SCOPED_TRACE(c.says);
        RuntimeError e = LoadError(server.Address(c.extra));
        EXPECT_EQ(e.Number(), c.number) << e.Description();
        EXPECT_NE(e.Description().find(c.says), std::string::npos) << e.Description();
        if (c.number != err::kDatabase) {
            EXPECT_EQ(e.Description().find("createdb"), std::string::npos) << e.Description();
        }
        EXPECT_EQ(e.Description().find("Sekr3tPw"), std::string::npos) << e.Description();
    }
}

// A login role without grants, made once for the cluster.
void MakeRole(Database& admin, const std::string& role) {
    admin.ExecScript("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
                     "') THEN CREATE ROLE " + role + " LOGIN; END IF; END $$");
}

std::string AsRole(std::string target, const std::string& role) {
    return target.replace(target.find("user=kevra"), 10, "user=" + role);
}

TEST(PostgresStore, RefusalsSayWhatToFix) {
    KEVRA_REQUIRE_SERVER();
    std::string target = OneTaskCatalogue() + " password=Sekr3tPw";
    const std::string schema = SchemaOf(target);
    auto admin = Admin();

    // The server knows no such role: not a database to create.
    RuntimeError no_role = LoadError(AsRole(target, "kevra_no_such_role"));
    EXPECT_EQ(no_role.Number(), err::kPermissionDenied) << no_role.Description();
    EXPECT_NE(no_role.Description().find("the server refused the role: role "
                                         "\"kevra_no_such_role\" does not exist"),
              std::string::npos)
        << no_role.Description();
    EXPECT_EQ(no_role.Description().find("createdb"), std::string::npos) << no_role.Description();

    // May use the schema but read no table: the tables are there.
    MakeRole(*admin, "kevra_no_select");
    admin->ExecScript("GRANT USAGE ON SCHEMA " + schema + " TO kevra_no_select");
    RuntimeError no_select = LoadError(AsRole(target, "kevra_no_select"));
    EXPECT_EQ(no_select.Number(), err::kPermissionDenied) << no_select.Description();
    EXPECT_NE(no_select.Description().find("refused access: permission denied for table"),
              std::string::npos)
        << no_select.Description();
    EXPECT_NE(no_select.Description().find("the role \"kevra_no_select\" needs USAGE on the "
                                           "schema and SELECT on the tables"),
              std::string::npos)
        << no_select.Description();

    // May read the tables but not use their schema.
    MakeRole(*admin, "kevra_no_usage");
    admin->ExecScript("GRANT SELECT ON ALL TABLES IN SCHEMA " + schema + " TO kevra_no_usage");
    RuntimeError no_usage = LoadError(AsRole(target, "kevra_no_usage"));
    EXPECT_EQ(no_usage.Number(), err::kPermissionDenied) << no_usage.Description();
    EXPECT_NE(no_usage.Description().find("the role \"kevra_no_usage\" may not use the schema \"" +
                                          schema + "\" (ask for: GRANT USAGE ON SCHEMA \"" +
                                          schema + "\" TO \"kevra_no_usage\")"),
              std::string::npos)
        << no_usage.Description();

    for (const RuntimeError* e : {&no_role, &no_select, &no_usage}) {
        EXPECT_EQ(e->Description().find("tables are missing"), std::string::npos)
            << e->Description();
        EXPECT_EQ(e->Description().find("Sekr3tPw"), std::string::npos) << e->Description();
    }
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

// Rows are taken from the server as they arrive, not as one result: a long
// result comes whole and in order, and a statement that fails after its
// first rows raises its error and leaves the connection ready for the next.
TEST(PostgresStore, RowsArriveWholeAndInOrderAndALateFailureEndsOnlyItsStatement) {
    KEVRA_REQUIRE_SERVER();
    auto db = Admin();
    constexpr int64_t kRows = 60'000;
    int64_t count = 0;
    bool in_order = true;
    std::string first_wrong;
    db->Query("SELECT x, 'task ' || x, x % 2 = 0 FROM generate_series(1, $1) x",
              {Variant(int32_t{kRows})}, [&](const Row& r) {
                  ++count;
                  const bool right = r[0].ToInt64() == count &&
                                     r[1].ToString() == "task " + std::to_string(count) &&
                                     r[2].type() == Variant::Type::Boolean &&
                                     (r[2].BoolValue() != 0) == (count % 2 == 0);
                  if (!right && in_order)
                      first_wrong = "row " + std::to_string(count) + ": " + r[0].ToString() + ", " +
                                    r[1].ToString() + ", " + r[2].ToString();
                  in_order = in_order && right;
              });
    EXPECT_EQ(count, kRows);
    EXPECT_TRUE(in_order) << first_wrong;

    try {
        db->Query("SELECT 10 / (3 - x) FROM generate_series(1, 5) x", {}, [](const Row&) {});
        ADD_FAILURE() << "a division by zero went through";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.Number(), err::kDatabase) << e.Description();
        EXPECT_NE(e.Description().find("division by zero"), std::string::npos) << e.Description();
    }
    std::vector<int64_t> next;
    db->Query("SELECT x FROM generate_series(1, 3) x", {},
              [&](const Row& r) { next.push_back(r[0].ToInt64()); });
    EXPECT_EQ(next, (std::vector<int64_t>{1, 2, 3}));
}

}  // namespace

testing::StoreFactory* testing::ContractStore() {
    static PostgresFactory factory;
    return &factory;
}

}  // namespace kevra::service
