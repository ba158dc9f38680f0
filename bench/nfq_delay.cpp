// A delay line for the benchmarks: holds every packet of one netfilter queue
// for a fixed time and then accepts it, in the order the packets arrived.
// Bound to the queue of an iptables NFQUEUE rule on the loopback device of a
// network namespace, it gives the connections inside the namespace a round
// trip of twice the delay (each packet crosses the rule once).
//
//   kmx-nfq-delay QUEUE-NUMBER DELAY-MS
//
// Prints "READY" on standard output once bound to the queue and runs until
// SIGTERM or SIGINT, then accepts what it still holds and exits 0. Any
// failure to bind or to read the queue exits 1 with a message.
#include <arpa/inet.h>
#include <errno.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <linux/netlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace {

struct Held {
  uint32_t id;
  int64_t due_ns;
};

struct DelayLine {
  nfq_q_handle* queue = nullptr;
  int64_t delay_ns = 0;
  std::deque<Held> held;
};

volatile sig_atomic_t stop_requested = 0;

void OnStopSignal(int) { stop_requested = 1; }

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Queue callback: remembers the packet and when it may go.
int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* context) {
  auto* line = static_cast<DelayLine*>(context);
  nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
  if (header != nullptr) {
    line->held.push_back({ntohl(header->packet_id), NowNs() + line->delay_ns});
  }
  return 0;
}

// Accepts every held packet whose time has come (all of them with `all`).
bool Release(DelayLine& line, bool all) {
  const int64_t now = NowNs();
  while (!line.held.empty() && (all || line.held.front().due_ns <= now)) {
    if (nfq_set_verdict(line.queue, line.held.front().id, NF_ACCEPT, 0,
                        nullptr) < 0) {
      std::perror("kmx-nfq-delay: verdict");
      return false;
    }
    line.held.pop_front();
  }
  return true;
}

// Reads every message waiting on the queue's socket.
bool Drain(nfq_handle* handle, int fd) {
  alignas(nlmsghdr) static char buffer[1 << 16];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got >= 0) {
      nfq_handle_packet(handle, buffer, static_cast<int>(got));
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
    if (errno == ENOBUFS) continue;  // the kernel dropped what did not fit
    std::perror("kmx-nfq-delay: recv");
    return false;
  }
}

// Time left until the first held packet is due; null (wait for a packet)
// when nothing is held.
const timespec* Timeout(const DelayLine& line, timespec& out) {
  if (line.held.empty()) return nullptr;
  int64_t left = line.held.front().due_ns - NowNs();
  if (left < 0) left = 0;
  out.tv_sec = left / 1000000000;
  out.tv_nsec = left % 1000000000;
  return &out;
}

bool Run(nfq_handle* handle, DelayLine& line) {
  const int fd = nfq_fd(handle);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  while (!stop_requested) {
    pollfd wanted{fd, POLLIN, 0};
    timespec wait;
    const int ready = ppoll(&wanted, 1, Timeout(line, wait), &unblocked);
    if (ready < 0 && errno != EINTR) {
      std::perror("kmx-nfq-delay: ppoll");
      return false;
    }
    if (ready > 0 && !Drain(handle, fd)) return false;
    if (!Release(line, false)) return false;
  }
  return Release(line, true);
}

// Binds the queue; false with a message on failure.
bool Bind(nfq_handle* handle, DelayLine& line, int number) {
  if (nfq_bind_pf(handle, AF_INET) < 0) {
    std::perror("kmx-nfq-delay: nfq_bind_pf");
    return false;
  }
  line.queue =
      nfq_create_queue(handle, static_cast<uint16_t>(number), &OnPacket, &line);
  if (line.queue == nullptr) {
    std::fprintf(stderr, "kmx-nfq-delay: cannot bind queue %d\n", number);
    return false;
  }
  if (nfq_set_mode(line.queue, NFQNL_COPY_META, 0) < 0 ||
      nfq_set_queue_maxlen(line.queue, 1 << 16) < 0) {
    std::perror("kmx-nfq-delay: queue settings");
    return false;
  }
  const int fd = nfq_fd(handle);
  const int one = 1;
  setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
  nfnl_rcvbufsiz(nfq_nfnlh(handle), 16u << 20);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kmx-nfq-delay QUEUE-NUMBER DELAY-MS\n");
    return 2;
  }
  const int number = std::atoi(argv[1]);
  DelayLine line;
  line.delay_ns = static_cast<int64_t>(std::atof(argv[2]) * 1e6);

  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  nfq_handle* handle = nfq_open();
  if (handle == nullptr) {
    std::perror("kmx-nfq-delay: nfq_open");
    return 1;
  }
  bool ok = Bind(handle, line, number);
  if (ok) {
    std::printf("READY\n");
    std::fflush(stdout);
    ok = Run(handle, line);
  }
  if (line.queue != nullptr) nfq_destroy_queue(line.queue);
  nfq_close(handle);
  return ok ? 0 : 1;
}
