#pragma once
// Test seam: a plan of injected faults that the DOS handler and the base file
// consult while one is installed. Production never installs one, and then
// each file service call costs a single test of a null pointer.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

// A positioned read counts as a Read, a gathered write as a Write, so that
// faults aimed at reads and writes reach them too.
enum class FileCall : uint8_t { Open, Create, Read, Write, Seek, Close, Delete, Rename, Exists, Sync, Truncate, Copy, SyncFolder };
constexpr int kFileCallKinds = 13;
// The exit status of a process that a plan let die at a call.
constexpr int kFaultDeathStatus = 99;
const char* FileCallName(FileCall call);

// What the handler is to do with the call it is about to make.
struct FaultAction {
    bool fail = false;  // fail with hostError instead of making the call
    int hostError = 0;  // an errno value; mapped to a DOS code as a real one is
    int32_t keep = -1;  // reads, writes, copies: move only this many bytes (>= 0)
};

class FaultPlan {
public:
    FaultPlan() = default;
    ~FaultPlan();
    FaultPlan(const FaultPlan&) = delete;
    FaultPlan& operator=(const FaultPlan&) = delete;

    // Calls are counted from 1, per kind and in total, from Install on.
    void FailNth(FileCall call, uint32_t nth, int hostError = EIO);
    void FailFrom(FileCall call, uint32_t nth, int hostError = EIO);
    // The nth call of any kind, counted in the total.
    void FailNthOfAll(uint32_t nth, int hostError = EIO);
    void FailFromOfAll(uint32_t nth, int hostError = EIO);
    // The nth write stores only keep bytes and fails as a full disk does.
    void ShortWrite(uint32_t nth, uint16_t keep);
    // The nth read delivers only keep bytes, as at the end of a file.
    void ShortRead(uint32_t nth, uint16_t keep);
    // Copy buffers larger than this cannot be allocated.
    void LimitCopyBuffer(size_t bytes) { copyBufferLimit_ = bytes; }
    // The kernel refuses every copy between files (as some file systems
    // do), so copies go through memory.
    void RefuseKernelCopy() { kernelCopyRefused_ = true; }
    // The host cannot map files (as some file systems cannot), so views
    // are read into memory.
    void RefuseMapping() { mappingRefused_ = true; }

    // The power goes at the nth call of any kind (before it is made): what
    // was not made durable is lost as powercut.h says, seed choosing which
    // part (0: all of it), and the process ends. A cut the run never
    // reaches falls at its end (EndOfRun).
    void PowerCutAt(uint32_t nth, uint32_t seed = 0);

    // Reads a plan from text such as "write:3", "read:2+", "any:17",
    // "write:4=short:10", "copy:1=short:0", "open:1=13" (errno),
    // "any:9=die", "any:30=cut", "any:30=cut:7" (a seed), separated by
    // commas.
    // False (and nothing changed) when the text does not parse.
    bool Parse(const char* text);

    void Install();
    void Uninstall();
    // Whether the plan holds a cut, so the handler logs for it.
    bool ModelsPowerCut() const { return cutPlanned_; }
    // The process is at its end: a planned cut not reached falls now.
    void EndOfRun();
    void ResetCounts();

    uint32_t Count(FileCall call) const { return counts_[static_cast<int>(call)]; }
    uint32_t Total() const { return total_; }
    // How many faults were actually injected.
    uint32_t Injected() const { return injected_; }
    // The kind of every call since Install, in order.
    const std::vector<FileCall>& Calls() const { return calls_; }

    // Told of each call as it is counted, before it is made: lets a test act
    // at a given point of a run (send itself a signal, pause).
    using Observer = void (*)(FileCall call, uint32_t total);
    void SetObserver(Observer observer) { observer_ = observer; }

    // Called by the handler before each call (counts it) and by the base file
    // before it allocates a copy buffer.
    FaultAction OnCall(FileCall call);
    bool AllowCopyBuffer(size_t bytes) const { return bytes <= copyBufferLimit_; }
    bool KernelCopyRefused() const { return kernelCopyRefused_; }
    bool MappingRefused() const { return mappingRefused_; }

private:
    struct Rule {
        bool anyKind = false;
        FileCall call = FileCall::Open;
        uint32_t nth = 0;
        bool fromThereOn = false;
        int hostError = EIO;
        int32_t keep = -1;
        bool die = false;
        bool cut = false;
        uint32_t seed = 0;
    };
    std::vector<Rule> rules_;
    std::vector<FileCall> calls_;
    uint32_t counts_[kFileCallKinds] = {};
    uint32_t total_ = 0;
    uint32_t injected_ = 0;
    size_t copyBufferLimit_ = SIZE_MAX;
    bool kernelCopyRefused_ = false;
    bool mappingRefused_ = false;
    bool cutPlanned_ = false;
    uint32_t cutSeed_ = 0;
    Observer observer_ = nullptr;
};

// The installed plan, or null.
extern FaultPlan* activeFaultPlan;
