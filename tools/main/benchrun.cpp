// vortalis-benchrun: the benchmark's runner.
//   pair  --label L --target T --base CMD --cand CMD [options]
//         times CMD pairs in one loop (base, then candidate) and prints the
//         median of the candidate/base ratios against the target (ratio <= T).
//         --base-prep/--cand-prep CMD run untimed before each timed command;
//         --cand-time FILE takes the candidate's time from FILE (seconds, as
//         written by "pane") instead of timing the command itself.
//         With --floor CMD (and --floor-prep CMD), three in one loop: the
//         baseline (a plain copy), the floor, the candidate; the figure is
//         candidate/floor against the target, with candidate/base and
//         floor/base beside it.
//   rss   --label L --target-kb K --cand CMD [options]
//         the largest peak resident set of CMD over the runs.
//   pane  READY GO RESULT -- PROGRAM ARGS...
//         for a terminal: puts the terminal in raw mode (so keys typed now
//         wait for the program), creates READY, waits until GO (a FIFO) is
//         written, then runs PROGRAM and writes its elapsed seconds and its
//         exit status to RESULT.
//   Common: --runs N (default 11), --warmup N (default 2).
// Exit status: 0 when the target is met, 3 when it is missed, 1 on failure.
#include "tools/benchstat.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string label;
    double target = 0;
    std::string base, basePrep, cand, candPrep, candTime, floor, floorPrep;
    // With a floor, what the baseline is called and whether the target is
    // a ratio to it rather than to the floor (a peer's tool, not cp).
    std::string baseName = "cp";
    bool targetOfBase = false;
    int runs = 11;
    int warmup = 2;
};

double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Outcome {
    bool ok = false;
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs a shell command with the runner's standard streams; the command's own
// redirections decide where its keys come from and its output goes.
Outcome Run(const std::string& command)
{
    Outcome outcome;
    const double start = Now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("vortalis-benchrun: fork");
        return outcome;
    }
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("vortalis-benchrun: wait");
            return outcome;
        }
    }
    outcome.seconds = Now() - start;
    outcome.maxRssKb = usage.ru_maxrss;
    outcome.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!outcome.ok) {
        std::fprintf(stderr, "vortalis-benchrun: failed (status %d): %s\n",
                     WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                     command.c_str());
    }
    return outcome;
}

bool RunPrep(const std::string& command)
{
    return command.empty() || Run(command).ok;
}

bool ReadSeconds(const std::string& path, double& seconds)
{
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "vortalis-benchrun: no time in %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fscanf(file, "%lf", &seconds) == 1;
    std::fclose(file);
    return ok;
}

std::string Ms(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000.0);
    return text;
}

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 2; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "vortalis-benchrun: %s needs a value\n", flag.c_str());
            return false;
        }
        const char* value = argv[++i];
        if (flag == "--label") {
            options.label = value;
        } else if (flag == "--target" || flag == "--target-kb") {
            options.target = std::atof(value);
        } else if (flag == "--base") {
            options.base = value;
        } else if (flag == "--base-prep") {
            options.basePrep = value;
        } else if (flag == "--cand") {
            options.cand = value;
        } else if (flag == "--cand-prep") {
            options.candPrep = value;
        } else if (flag == "--floor") {
            options.floor = value;
        } else if (flag == "--floor-prep") {
            options.floorPrep = value;
        } else if (flag == "--base-name") {
            options.baseName = value;
        } else if (flag == "--target-of") {
            options.targetOfBase = std::strcmp(value, "base") == 0;
        } else if (flag == "--cand-time") {
            options.candTime = value;
        } else if (flag == "--runs") {
            options.runs = std::atoi(value);
        } else if (flag == "--warmup") {
            options.warmup = std::atoi(value);
        } else {
            std::fprintf(stderr, "vortalis-benchrun: unknown option %s\n", flag.c_str());
            return false;
        }
    }
    if (options.runs < 1 || options.warmup < 0 || options.cand.empty() || options.target <= 0) {
        std::fprintf(stderr, "vortalis-benchrun: --cand, --target and --runs >= 1 are needed\n");
        return false;
    }
    return true;
}

struct Quartiles {
    double low, median, high;
};

Quartiles Of(const std::vector<double>& samples)
{
    return {BS_Quantile(samples, 0.25), BS_Median(samples), BS_Quantile(samples, 0.75)};
}

std::string Times(const char* name, const std::vector<double>& seconds)
{
    const Quartiles q = Of(seconds);
    return std::string(name) + " " + Ms(q.median) + " (" + Ms(q.low) + " - " + Ms(q.high) + ")";
}

int Pair(const Options& options)
{
    if (options.base.empty()) {
        std::fprintf(stderr, "vortalis-benchrun: pair needs --base\n");
        return 1;
    }
    const bool withFloor = !options.floor.empty();
    std::vector<double> baseTimes, floorTimes, candTimes, ratios, floorRatios, candBaseRatios;
    for (int i = 0; i < options.warmup + options.runs; ++i) {
        if (!RunPrep(options.basePrep)) {
            return 1;
        }
        const Outcome base = Run(options.base);
        if (!base.ok) {
            return 1;
        }
        Outcome floor;
        if (withFloor) {
            if (!RunPrep(options.floorPrep)) {
                return 1;
            }
            floor = Run(options.floor);
            if (!floor.ok) {
                return 1;
            }
        }
        if (!RunPrep(options.candPrep)) {
            return 1;
        }
        Outcome cand = Run(options.cand);
        if (!cand.ok || (!options.candTime.empty() && !ReadSeconds(options.candTime, cand.seconds))) {
            return 1;
        }
        if (i < options.warmup) {
            continue;
        }
        baseTimes.push_back(base.seconds);
        candTimes.push_back(cand.seconds);
        candBaseRatios.push_back(cand.seconds / base.seconds);
        if (withFloor) {
            floorTimes.push_back(floor.seconds);
            floorRatios.push_back(floor.seconds / base.seconds);
            ratios.push_back(options.targetOfBase ? cand.seconds / base.seconds : cand.seconds / floor.seconds);
        } else {
            ratios.push_back(cand.seconds / base.seconds);
        }
    }
    const double ratio = BS_Median(ratios);
    const bool met = ratio <= options.target;
    if (withFloor && options.targetOfBase) {
        std::vector<double> candFloorRatios;
        for (size_t i = 0; i < candTimes.size(); ++i) {
            candFloorRatios.push_back(candTimes[i] / floorTimes[i]);
        }
        const char* base = options.baseName.c_str();
        std::printf("%s: vortalis / %s %.3f (target <= %.2f) %s;  vortalis / floor %.3f;  floor / %s %.3f\n",
                    options.label.c_str(), base, ratio, options.target, met ? "met" : "NOT MET",
                    BS_Median(candFloorRatios), base, BS_Median(floorRatios));
        const Quartiles q = Of(ratios);
        std::printf("     %s; %s; %s;\n     vortalis / %s quartiles %.3f - %.3f; %d runs after %d warm-up\n",
                    Times("vortalis", candTimes).c_str(), Times("floor", floorTimes).c_str(),
                    Times(base, baseTimes).c_str(), base, q.low, q.high, options.runs, options.warmup);
    } else if (withFloor) {
        // Not a test: a target missed is said, and the run goes on.
        const char* base = options.baseName.c_str();
        std::printf("%s: vortalis / floor %.3f (target <= %.2f) %s;  vortalis / %s %.3f;  floor / %s %.3f\n",
                    options.label.c_str(), ratio, options.target, met ? "met" : "NOT MET", base,
                    BS_Median(candBaseRatios), base, BS_Median(floorRatios));
        const Quartiles q = Of(ratios);
        std::printf("     %s; %s; %s;\n     vortalis / floor quartiles %.3f - %.3f; %d runs after %d warm-up\n",
                    Times("vortalis", candTimes).c_str(), Times("floor", floorTimes).c_str(),
                    Times(base, baseTimes).c_str(), q.low, q.high, options.runs, options.warmup);
    } else {
        std::printf("%s: %.3f (target <= %.2f) %s\n", options.label.c_str(), ratio, options.target,
                    met ? "met" : "NOT MET");
        std::printf("     candidate %s median (quartiles %s - %s); baseline %s median (%s - %s);\n"
                    "     ratio quartiles %.3f - %.3f; %d runs after %d warm-up\n",
                    Ms(BS_Median(candTimes)).c_str(), Ms(BS_Quantile(candTimes, 0.25)).c_str(),
                    Ms(BS_Quantile(candTimes, 0.75)).c_str(), Ms(BS_Median(baseTimes)).c_str(),
                    Ms(BS_Quantile(baseTimes, 0.25)).c_str(), Ms(BS_Quantile(baseTimes, 0.75)).c_str(),
                    BS_Quantile(ratios, 0.25), BS_Quantile(ratios, 0.75), options.runs, options.warmup);
    }
    std::fflush(stdout);
    return met ? 0 : 3;
}

int Rss(const Options& options)
{
    long peak = 0;
    std::vector<double> samples;
    for (int i = 0; i < options.warmup + options.runs; ++i) {
        if (!RunPrep(options.candPrep)) {
            return 1;
        }
        const Outcome cand = Run(options.cand);
        if (!cand.ok) {
            return 1;
        }
        if (i >= options.warmup) {
            peak = std::max(peak, cand.maxRssKb);
            samples.push_back(static_cast<double>(cand.maxRssKb));
        }
    }
    const bool met = static_cast<double>(peak) <= options.target;
    std::printf("%s: %.2f MB (target <= %.2f MB) %s\n", options.label.c_str(),
                static_cast<double>(peak) / 1024.0, options.target / 1024.0, met ? "met" : "NOT MET");
    std::printf("     largest of %d runs; median %.2f MB\n", options.runs,
                BS_Median(samples) / 1024.0);
    std::fflush(stdout);
    return met ? 0 : 3;
}

int Pane(int argc, char** argv)
{
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::fprintf(stderr, "usage: vortalis-benchrun pane READY GO RESULT -- PROGRAM ARGS...\n");
        return 1;
    }
    termios saved{};
    const bool terminal = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios raw = saved;
        cfmakeraw(&raw);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    const int ready = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (ready < 0) {
        return 1;
    }
    close(ready);
    // Opening a FIFO for reading blocks until the other side opens it.
    const int go = open(argv[3], O_RDONLY);
    if (go < 0) {
        return 1;
    }
    char byte = 0;
    const ssize_t got = read(go, &byte, 1);
    close(go);
    if (got < 0) {
        return 1;
    }
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[6], argv + 6);
        _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const double seconds = Now() - start;
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    const std::string temporary = std::string(argv[4]) + ".tmp";
    FILE* result = std::fopen(temporary.c_str(), "w");
    if (result == nullptr) {
        return 1;
    }
    const int exitStatus = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    std::fprintf(result, "%.9f %d\n", seconds, exitStatus);
    if (std::fclose(result) != 0 || rename(temporary.c_str(), argv[4]) != 0) {
        return 1;
    }
    return exitStatus;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vortalis-benchrun pair|rss|pane ...\n");
        return 1;
    }
    const std::string mode = argv[1];
    if (mode == "pane") {
        return Pane(argc, argv);
    }
    Options options;
    if (!Parse(argc, argv, options)) {
        return 1;
    }
    if (mode == "pair") {
        return Pair(options);
    }
    if (mode == "rss") {
        return Rss(options);
    }
    std::fprintf(stderr, "vortalis-benchrun: unknown mode %s\n", mode.c_str());
    return 1;
}
