/*
 * Runs a node script as a child process for the lifetime of one object. The constructor blocks
 * until the child prints its first line, a JSON object with the port and URL it listens on, so a
 * test should check ok() before using either or calling control(). Each control() call opens its
 * own connection to that port, and the destructor ends the child.
 */
#pragma once
// Starts the node fake of the transcription service for a test and talks to
// its control endpoint.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tolm::testing {

class FakeService {
  public:
    explicit FakeService(std::string secret = "test-secret", std::vector<std::string> extra = {}) {
        int out[2];
        if (::pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child's standard output becomes the pipe, which is how its first line reaches the
        // parent.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string script = std::string(TOLM_SOURCE_DIR) + "/tests/e2e/fake-transcription.mjs";
        // Port 0 lets the system pick a free port, so the real one must be read back from the
        // child.
        std::vector<std::string> args = {"node", script, "--port", "0", "--secret", secret};
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of `args`, which must stay unchanged until the
        // spawn call returns.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "node", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // With the parent's write end closed, a child that dies early yields end of file rather
        // than an endless wait, and the line stays empty or partial.
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        // A line that does not parse leaves the port at 0, so ok() answers false instead of the
        // constructor throwing.
        try {
            auto j = nlohmann::json::parse(line);
            port_ = j.at("port").get<int>();
            url_ = j.at("url").get<std::string>();
        } catch (...) {
        }
    }
    ~FakeService() {
        // The guard matters: kill with -1 would signal every process the user may reach. The wait
        // then reaps the child so no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& url() const { return url_; }

    // Posts `body` to the named action and returns the parsed reply whatever its HTTP status. A
    // refused connection or a reply that is not JSON throws.
    nlohmann::json control(const std::string& action,
                           const nlohmann::json& body = nlohmann::json::object()) {
        namespace beast = boost::beast;
        namespace http = beast::http;
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket sock(io);
        sock.connect(
            {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
        http::request<http::string_body> req{http::verb::post, "/control/" + action, 11};
        req.set(http::field::host, "127.0.0.1");
        req.body() = body.dump();
        // Sets Content-Length from the body, so it has to come after the body is filled in.
        req.prepare_payload();
        http::write(sock, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(sock, buf, res);
        return nlohmann::json::parse(res.body());
    }

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string url_;
};

}  // namespace tolm::testing
