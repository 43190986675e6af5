// Figures for the link over loopback, each beside its reference measured in the same run:
//  - bulk throughput of 4 MiB video packets vs `openssl speed -evp aes-128-gcm` (one core)
//  - round trip of an empty packet echoed by the peer vs a plain TCP echo of 5 bytes
// Each ratio is the middle of three rounds, each round measuring the figure beside its reference.
// Usage: bench_link [--quick] [--bulk | --round-trip]   (either figure alone, for profiling)
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "runtime/asio_main_loop.h"
#include "transport/link.h"
#include "transport/transport_context.h"

namespace {

using namespace pavo;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The viewer's end gets a transport thread of its own, as it would on its own device, so the
// host's end is measured alone.
struct LinkPair {
  AsioMainLoop loop;
  TransportContext transport;
  TransportContext viewerTransport;
  std::shared_ptr<Link> client;
  std::shared_ptr<Link> server;

  LinkPair() {
    Bytes key(32, 7);
    asio::ip::tcp::acceptor acceptor(transport.io(), {asio::ip::make_address("127.0.0.1"), 0});
    client =
        Link::connect(loop, viewerTransport, "127.0.0.1", acceptor.local_endpoint().port(), key);
    asio::ip::tcp::socket socket(transport.io());
    client->start();
    acceptor.accept(socket);
    server = std::make_shared<Link>(loop, TlsConnection::server(transport, std::move(socket), key));
    int ready = 0;
    client->onReady = server->onReady = [&] {
      if (++ready == 2) loop.stop();
    };
    server->start();
    loop.run();
  }
};

// Seconds a thread has run and has waited for a CPU, in nanosecond steps (schedstat).
struct ThreadCpu {
  double running;
  double waiting;
};

ThreadCpu threadCpu(const std::filesystem::path& task) {
  std::ifstream schedstat(task / "schedstat");
  double running = 0;
  double waiting = 0;
  schedstat >> running >> waiting;
  return {running * 1e-9, waiting * 1e-9};
}

ThreadCpu mainThreadCpu() {
  return threadCpu(std::filesystem::path("/proc/self/task") / std::to_string(getpid()));
}

std::vector<ThreadCpu> transportCpu() {
  std::vector<ThreadCpu> times;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "Pavo.transport") times.push_back(threadCpu(task.path()));
  }
  return times;
}

// The receiving end reads on the main loop, which also queues the sends.
struct BulkCpu {
  std::vector<ThreadCpu> transport;
  ThreadCpu main;
};

double linkThroughput(int packets, BulkCpu* cpu = nullptr) {
  LinkPair pair;
  // Each frame arrives as a buffer of its own, as the encoder's output does.
  std::vector<Bytes> frames(static_cast<std::size_t>(packets), Bytes(videoLimit, 0x5a));
  int received = 0;
  pair.client->onPacket = [&](const Packet&) {
    if (++received == packets) pair.loop.stop();
  };
  auto mainBefore = mainThreadCpu();
  auto start = Clock::now();
  for (auto& frame : frames) pair.server->send(Kind::video, std::move(frame));
  pair.loop.run();
  double rate = static_cast<double>(videoLimit) * packets / seconds(Clock::now() - start);
  if (cpu) {
    auto mainAfter = mainThreadCpu();
    cpu->transport = transportCpu();
    cpu->main = {mainAfter.running - mainBefore.running, mainAfter.waiting - mainBefore.waiting};
  }
  return rate;
}

std::vector<double> linkRoundTrips(int count) {
  LinkPair pair;
  std::vector<double> trips;
  Clock::time_point sent;
  pair.server->onPacket = [&](const Packet&) { pair.server->send(Kind::videoAck, {}); };
  pair.client->onPacket = [&](const Packet&) {
    trips.push_back(seconds(Clock::now() - sent));
    if (static_cast<int>(trips.size()) == count) return pair.loop.stop();
    sent = Clock::now();
    pair.client->send(Kind::videoAck, {});
  };
  sent = Clock::now();
  pair.client->send(Kind::videoAck, {});
  pair.loop.run();
  return trips;
}

std::vector<double> tcpRoundTrips(int count) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  listen(listener, 1);
  std::thread echo([&] {
    int peer = accept(listener, nullptr, nullptr);
    int on = 1;
    setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[5];
    while (recv(peer, buffer, sizeof buffer, MSG_WAITALL) == 5) send(peer, buffer, 5, 0);
    close(peer);
  });
  int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int on = 1;
  setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<double> trips;
  char buffer[5] = {7, 0, 0, 0, 0};
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    send(client, buffer, 5, 0);
    recv(client, buffer, 5, MSG_WAITALL);
    trips.push_back(seconds(Clock::now() - start));
  }
  close(client);
  echo.join();
  close(listener);
  return trips;
}

double opensslAesGcm() {
  FILE* pipe = popen("openssl speed -evp aes-128-gcm -bytes 16384 -seconds 2 2>/dev/null", "r");
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  while (fgets(line, sizeof line, pipe)) {
    // Final line: "AES-128-GCM   123456.78k" (thousands of bytes per second).
    if (std::strncmp(line, "AES-128-GCM", 11) == 0 || std::strncmp(line, "aes-128-gcm", 11) == 0) {
      char* last = std::strrchr(line, ' ');
      if (last) rate = std::atof(last) * 1000.0;
    }
  }
  pclose(pipe);
  return rate;
}

// The middle of three, so that one slice of a busy machine does not decide a ratio.
double median3(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // The bulk figure makes its frames up front, which a running host never holds at once: keep
  // them on the heap and the heap from shrinking under the sender as it frees them, as a
  // host's steady heap does, so the sender is not charged for unmapping them.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  bool quick = bench::quickRun(argc, argv);
  int packets = quick ? 8 : 64;
  int trips = quick ? 200 : 5000;
  auto given = [&](const char* option) {
    return std::any_of(argv + 1, argv + argc,
                       [option](const char* arg) { return !std::strcmp(arg, option); });
  };
  if (given("--bulk")) {
    BulkCpu cpu;
    double rate = linkThroughput(packets, &cpu);
    std::printf("link bulk 4 MiB video packets : %8.1f MB/s\n", rate / 1e6);
    double megabytes = static_cast<double>(videoLimit) * packets / 1e6;
    auto show = [megabytes](const char* name, ThreadCpu time) {
      std::printf("%-29s : %8.1f MB per CPU second, %.0f ms runnable\n", name,
                  megabytes / time.running, time.waiting * 1e3);
    };
    // Sender first: its transport thread started first.
    for (auto time : cpu.transport) {
      if (time.running > 0.001) show("transport thread CPU", time);  // not the resolver's
    }
    show("main thread CPU (receiving)", cpu.main);
    return 0;
  }
  if (given("--round-trip")) {
    std::printf("link round trip p50           : %8.1f us\n",
                bench::percentile(linkRoundTrips(trips), 0.5) * 1e6);
    return 0;
  }

  // Each figure and its reference alternate, three times; each round gives a ratio of its own,
  // so that the machine's speed drifting between rounds cancels out.
  std::vector<double> bulkRatios, tripRatios;
  for (int round = 1; round <= 3; ++round) {
    double link = linkThroughput(packets);
    double aes = opensslAesGcm();
    auto linkTrips = linkRoundTrips(trips);
    auto tcpTrips = tcpRoundTrips(trips);
    double linkMedian = bench::percentile(linkTrips, 0.5) * 1e6;
    double tcpMedian = bench::percentile(tcpTrips, 0.5) * 1e6;
    std::printf(
        "round %d bulk: link %7.1f MB/s, openssl speed aes-128-gcm 16k %7.1f MB/s (one core)\n",
        round, link / 1e6, aes / 1e6);
    std::printf(
        "round %d round trip p50 / p99: link %6.1f / %6.1f us, plain TCP echo %6.1f / %6.1f us\n",
        round, linkMedian, bench::percentile(linkTrips, 0.99) * 1e6, tcpMedian,
        bench::percentile(tcpTrips, 0.99) * 1e6);
    if (aes > 0) bulkRatios.push_back(100.0 * link / aes);
    if (tcpMedian > 0) tripRatios.push_back(linkMedian / tcpMedian);
  }
  if (bulkRatios.size() == 3) {
    std::printf("link / AES-GCM, middle round  : %8.1f %%  (goal >= 30 %%)\n", median3(bulkRatios));
  }
  if (tripRatios.size() == 3) {
    std::printf("link / TCP p50, middle round  : %8.2f x  (goal <= 3 x)\n", median3(tripRatios));
  }
  return 0;
}
