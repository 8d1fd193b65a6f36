// Converter benchmark: for each URF input, measures the `urftopdf` filter on 1, 2, 4 and 8 cores
// (its CPU affinity, which sizes its thread pool), the cups-filters rastertopdf filter (black box,
// same input) and zlib level 6 alone on one thread over the same page rasters (QPDF's Pl_Flate in one
// pass: exactly the image streams of a converter that compresses each page in one piece), and prints
// wall time, CPU time, peak memory and output size side by side with their ratios.
//
// urftopdf_bench [--runs N] --converter PATH [--peer PATH] [--work DIR] input.urf...
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Measure {
    double wall = 0;      // s
    double cpu = 0;       // s, user + system
    double peakMiB = 0;   // maximum resident set
    uint64_t output = 0;  // bytes
};

struct Page {
    std::vector<unsigned char> raster;
};

uint32_t be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A plain decoder of the benchmark's inputs, only to get the rasters that compression alone is
// timed on.
std::optional<std::vector<Page>> decodeRasters(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp(data.data(), "UNIRAST", 7) != 0) {
        return std::nullopt;
    }
    size_t at = 12;
    std::vector<Page> pages(be32(&data[8]));
    for (Page& page : pages) {
        if (at + 32 > data.size()) {
            return std::nullopt;
        }
        const size_t ps = data[at] / 8;
        const size_t width = be32(&data[at + 12]);
        const size_t height = be32(&data[at + 16]);
        at += 32;
        const size_t lineBytes = width * ps;
        page.raster.resize(lineBytes * height);
        std::vector<unsigned char> line(lineBytes);
        size_t y = 0;
        while (y < height) {
            if (at >= data.size()) {
                return std::nullopt;
            }
            size_t copies = data[at++] + 1u;
            size_t x = 0;
            while (x < lineBytes) {
                if (at >= data.size()) {
                    return std::nullopt;
                }
                unsigned char code = data[at++];
                if (code == 0x80) {
                    std::fill(line.begin() + x, line.end(), 0xFF);
                    x = lineBytes;
                } else if (code < 0x80) {
                    for (size_t n = code + 1u; n > 0 && x < lineBytes; --n, x += ps) {
                        std::memcpy(&line[x], &data[at], ps);
                    }
                    at += ps;
                } else {
                    for (size_t n = 257u - code; n > 0 && x < lineBytes; --n, x += ps, at += ps) {
                        std::memcpy(&line[x], &data[at], ps);
                    }
                }
            }
            for (; copies > 0 && y < height; --copies, ++y) {
                std::memcpy(&page.raster[y * lineBytes], line.data(), lineBytes);
            }
        }
    }
    return pages;
}

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One pass of Pl_Flate at its default level over each page's raster, as the converter does.
Measure compressAlone(const std::vector<Page>& pages) {
    Measure m;
    auto start = std::chrono::steady_clock::now();
    for (const Page& page : pages) {
        Pl_Buffer sink("psink");
        Pl_Flate flate("pflate", &sink, Pl_Flate::a_deflate, 65536);
        flate.write(page.raster.data(), page.raster.size());
        flate.finish();
        m.output += sink.getBufferSharedPointer()->getSize();
    }
    m.wall = m.cpu = seconds(std::chrono::steady_clock::now() - start);
    return m;
}

struct RasterSummary {
    unsigned pages = 0;
    uint64_t rasterBytes = 0;
};

bool compressAloneInChild(const std::string& input, int runs, RasterSummary& summary,
                          std::vector<Measure>& results) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto pages = decodeRasters(input);
        if (pages) {
            RasterSummary s;
            s.pages = static_cast<unsigned>(pages->size());
            for (const Page& p : *pages) {
                s.rasterBytes += p.raster.size();
            }
            (void)!::write(fds[1], &s, sizeof s);
            for (int r = 0; r < runs; ++r) {
                Measure m = compressAlone(*pages);
                (void)!::write(fds[1], &m, sizeof m);
            }
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    bool ok = ::read(fds[0], &summary, sizeof summary) == sizeof summary;
    Measure m;
    while (ok && ::read(fds[0], &m, sizeof m) == sizeof m) {
        results.push_back(m);
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return ok;
}

uint64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Runs a program with stdout to `out` (when given) and stderr discarded, on the first `cores` cores
// (0: all of this process's); measures it from outside.
std::optional<Measure> runProgram(const std::vector<std::string>& args, const std::string& out,
                                  const std::string& outputFile, unsigned cores = 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!out.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> env = {"CONTENT_TYPE=image/urf", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    // The child inherits the affinity set here; this process's own is restored right after.
    cpu_set_t all;
    ::sched_getaffinity(0, sizeof all, &all);
    if (cores > 0) {
        cpu_set_t some;
        CPU_ZERO(&some);
        for (unsigned cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        }
        ::sched_setaffinity(0, sizeof some, &some);
    }
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::sched_setaffinity(0, sizeof all, &all);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    Measure m;
    m.wall = seconds(std::chrono::steady_clock::now() - start);
    m.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
            usage.ru_stime.tv_usec / 1e6;
    // Also counts this process's peak memory, which stays small (see compressAloneInChild).
    m.peakMiB = usage.ru_maxrss / 1024.0;
    m.output = fileSize(outputFile);
    return m;
}

// Medians of wall and CPU time, maximum of peak memory, over the runs.
Measure summarise(std::vector<Measure> runs) {
    Measure m;
    auto median = [&](auto field) {
        std::vector<double> v;
        v.reserve(runs.size());
        for (const Measure& r : runs) {
            v.push_back(r.*field);
        }
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    m.wall = median(&Measure::wall);
    m.cpu = median(&Measure::cpu);
    for (const Measure& r : runs) {
        m.peakMiB = std::max(m.peakMiB, r.peakMiB);
        m.output = r.output;
    }
    return m;
}

void printRow(const char* name, const Measure& m) {
    std::printf("  %-24s wall %8.3f s  cpu %8.3f s  peak %8.1f MiB  output %12llu B\n", name, m.wall, m.cpu,
                m.peakMiB, static_cast<unsigned long long>(m.output));
}

}  // namespace

int main(int argc, char* argv[]) {
    int runs = 5;
    std::string converter;
    std::string peer = "/usr/lib/cups/filter/rastertopdf";
    std::string work = "/tmp";
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--converter" && i + 1 < argc) {
            converter = argv[++i];
        } else if (a == "--peer" && i + 1 < argc) {
            peer = argv[++i];
        } else if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else {
            inputs.push_back(a);
        }
    }
    if (converter.empty() || inputs.empty()) {
        std::fprintf(stderr,
                     "usage: %s [--runs N] --converter PATH [--peer PATH] [--work DIR] input.urf...\n",
                     argv[0]);
        return 0;
    }
    const bool havePeer = ::access(peer.c_str(), X_OK) == 0;
    const std::string ours = work + "/urftopdf-bench-" + std::to_string(::getpid()) + ".pdf";
    const std::string theirs = work + "/rastertopdf-bench-" + std::to_string(::getpid()) + ".pdf";

    const std::vector<unsigned> coreCounts = {1, 2, 4, 8};
    std::printf("urftopdf benchmark: %d runs each; medians of wall and CPU time, maximum peak memory\n",
                runs);
    // Other work on the machine skews the times (urftopdf uses every core it may): say how busy it was.
    auto loadAverage = [] {
        std::ifstream loadavg("/proc/loadavg");
        std::string load;
        std::getline(loadavg, load);
        return load;
    };
    std::printf("load average before the runs: %s (%ld processors)\n", loadAverage().c_str(),
                ::sysconf(_SC_NPROCESSORS_ONLN));
    for (const std::string& input : inputs) {
        // Decoding and compression alone run in a child process, so that this process, whose peak
        // memory the programs it starts inherit in their ru_maxrss, never holds the rasters. The runs
        // of all of them alternate, so that a change of the machine's load touches all alike.
        std::vector<Measure> flate, peers;
        std::vector<std::vector<Measure>> mine(coreCounts.size());
        RasterSummary summary;
        const uint64_t inputBytes = fileSize(input);
        bool failed = false;
        for (int r = 0; r < runs && !failed; ++r) {
            if (!compressAloneInChild(input, 1, summary, flate)) {
                std::printf("\n%s: not a complete URF file, skipped\n", input.c_str());
                failed = true;
                break;
            }
            if (r == 0) {
                std::printf("\n%s: %u page(s), %llu B of URF, %.1f MiB of raster\n", input.c_str(),
                            summary.pages, static_cast<unsigned long long>(inputBytes),
                            summary.rasterBytes / 1048576.0);
            }
            for (size_t c = 0; c < coreCounts.size() && !failed; ++c) {
                if (auto m =
                        runProgram({converter, "a", "b", "c", "d", ours, input}, "", ours, coreCounts[c])) {
                    mine[c].push_back(*m);
                } else {
                    std::printf("  urftopdf failed\n");
                    failed = true;
                }
            }
            if (havePeer && !failed) {
                if (auto m = runProgram({peer, "1", "u", "t", "1", "", input}, theirs, theirs)) {
                    peers.push_back(*m);
                } else {
                    std::printf("  rastertopdf failed\n");
                    failed = true;
                }
            }
        }
        std::remove(ours.c_str());
        std::remove(theirs.c_str());
        if (failed) {
            continue;
        }
        const Measure f = summarise(flate);
        printRow("zlib-6 alone, 1 thread", f);
        std::optional<Measure> p;
        if (havePeer) {
            p = summarise(peers);
            printRow("rastertopdf", *p);
        }
        for (size_t c = 0; c < coreCounts.size(); ++c) {
            const Measure u = summarise(mine[c]);
            char name[32];
            std::snprintf(name, sizeof name, "urftopdf, %u core%s", coreCounts[c],
                          coreCounts[c] == 1 ? "" : "s");
            printRow(name, u);
            std::printf("    / zlib-6 alone: wall %.2fx", u.wall / f.wall);
            if (p) {
                std::printf("   / rastertopdf: wall %.2fx  cpu %.2fx  peak %.2fx", u.wall / p->wall,
                            u.cpu / p->cpu, u.peakMiB / p->peakMiB);
            }
            std::printf("   output / zlib-6 alone %.4fx\n", static_cast<double>(u.output) / f.output);
        }
        std::printf(
            "  targets on 8 cores: wall <= 0.50x zlib-6 alone%s, peak <= 0.50x rastertopdf, output <= "
            "1.02x\n",
            inputBytes >= 1000000 ? ", <= 0.35x rastertopdf" : "");
    }
    std::printf("\nload average after the runs: %s\n", loadAverage().c_str());
    return 0;
}
