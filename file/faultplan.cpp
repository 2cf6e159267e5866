/*
 * Keeps a list of fault rules and, asked before a file call, tells the caller whether to make it,
 * fail it or shorten it. Rules come from the Fail, Short and PowerCutAt methods or from text
 * through Parse, and stay in the plan across Install, which only restarts the counts and sets the
 * shared pointer activeFaultPlan. OnCall then counts the call, tells the observer and searches the
 * rules in the order they were added. A rule can also end the process, or hand over to powercut,
 * whose state Install resets when a cut is planned.
 */
#include "file/faultplan.h"

#include "file/powercut.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace {
// Indexed by the value of FileCall, both to print a name and to parse one, so the order must match
// the enum.
constexpr const char* kCallNames[kFileCallKinds] = {"open",   "create", "read",   "write",  "seek",    "close",
                                                   "delete", "rename", "exists", "sync",   "truncate", "copy", "syncdir"};

// True only when the whole text is an unsigned decimal that fits 32 bits: "12" passes, while
// "12x", "-1" and "4294967296" do not.
bool ParseNumber(std::string_view text, uint32_t& value)
{
    if (text.empty()) {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size();
}
} // namespace

const char* FileCallName(FileCall call)
{
    return kCallNames[static_cast<int>(call)];
}

// Keeps activeFaultPlan from pointing at a destroyed plan.
FaultPlan::~FaultPlan()
{
    Uninstall();
}

void FaultPlan::FailNth(FileCall call, uint32_t nth, int hostError)
{
    rules_.push_back({false, call, nth, false, hostError, -1});
}

void FaultPlan::FailFrom(FileCall call, uint32_t nth, int hostError)
{
    rules_.push_back({false, call, nth, true, hostError, -1});
}

void FaultPlan::FailNthOfAll(uint32_t nth, int hostError)
{
    // Open only fills the slot here: with anyKind set, OnCall never looks at the kind.
    rules_.push_back({true, FileCall::Open, nth, false, hostError, -1});
}

void FaultPlan::FailFromOfAll(uint32_t nth, int hostError)
{
    rules_.push_back({true, FileCall::Open, nth, true, hostError, -1});
}

void FaultPlan::ShortWrite(uint32_t nth, uint16_t keep)
{
    rules_.push_back({false, FileCall::Write, nth, false, ENOSPC, keep});
}

void FaultPlan::ShortRead(uint32_t nth, uint16_t keep)
{
    // Error 0 because a short read is no failure, unlike the short write, which carries ENOSPC.
    rules_.push_back({false, FileCall::Read, nth, false, 0, keep});
}

void FaultPlan::PowerCutAt(uint32_t nth, uint32_t seed)
{
    Rule rule;
    rule.anyKind = true;
    rule.nth = nth;
    rule.cut = true;
    rule.seed = seed;
    rules_.push_back(rule);
    cutPlanned_ = true;
    cutSeed_ = seed;
}

bool FaultPlan::Parse(const char* text)
{
    // Rules gather here first, so an error in a later item leaves the plan as it was. Null or
    // empty text succeeds and adds nothing.
    std::vector<Rule> parsed;
    std::string_view rest = text ? text : "";
    bool more = !rest.empty();
    while (more) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // A trailing comma leaves one more, empty item, which is refused for lack of a colon.
        more = comma != std::string_view::npos;
        rest = more ? rest.substr(comma + 1) : std::string_view{};

        Rule rule;
        size_t colon = item.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        std::string_view kind = item.substr(0, colon);
        std::string_view number = item.substr(colon + 1);
        std::string_view action;
        // The action is split off before the "+" is looked for, so "read:2+=13" gives number "2+"
        // and action "13".
        const size_t equals = number.find('=');
        if (equals != std::string_view::npos) {
            action = number.substr(equals + 1);
            number = number.substr(0, equals);
            if (action.empty()) {
                return false;
            }
        }
        if (!number.empty() && number.back() == '+') {
            rule.fromThereOn = true;
            number.remove_suffix(1);
        }
        // Counts start at 1, so an exact 0 would never match and "0+" would match every call.
        if (!ParseNumber(number, rule.nth) || rule.nth == 0) {
            return false;
        }
        if (kind == "any") {
            rule.anyKind = true;
        } else {
            int found = -1;
            for (int i = 0; i < kFileCallKinds; ++i) {
                if (kind == kCallNames[i]) {
                    found = i;
                }
            }
            if (found < 0) {
                return false;
            }
            rule.call = static_cast<FileCall>(found);
        }
        if (action == "die") {
            rule.die = true;
        } else if (action == "cut" || action.substr(0, 4) == "cut:") {
            // A cut needs "any" and a single point. The size test also guards substr(4), which
            // would throw on a bare "cut"; "cut:" without a seed is refused.
            if (!rule.anyKind || rule.fromThereOn ||
                (action.size() > 3 && !ParseNumber(action.substr(4), rule.seed))) {
                return false;
            }
            rule.cut = true;
        } else if (action.substr(0, 6) == "short:") {
            uint32_t keep = 0;
            if (rule.anyKind ||
                (rule.call != FileCall::Read && rule.call != FileCall::Write && rule.call != FileCall::Copy) ||
                !ParseNumber(action.substr(6), keep) || keep > UINT16_MAX) {
                return false;
            }
            rule.keep = static_cast<int32_t>(keep);
            rule.hostError = rule.call == FileCall::Read ? 0 : ENOSPC;
        } else if (!action.empty()) {
            uint32_t error = 0;
            if (!ParseNumber(action, error) || error == 0 || error > 4095) {
                return false;
            }
            rule.hostError = static_cast<int>(error);
        }
        parsed.push_back(rule);
    }
    // With several cuts, the last one's seed is the one EndOfRun uses.
    for (const Rule& rule : parsed) {
        if (rule.cut) {
            cutPlanned_ = true;
            cutSeed_ = rule.seed;
        }
    }
    rules_.insert(rules_.end(), parsed.begin(), parsed.end());
    return true;
}

void FaultPlan::Install()
{
    ResetCounts();
    if (cutPlanned_) {
        powercut::Reset();
    }
    activeFaultPlan = this;
}

void FaultPlan::EndOfRun()
{
    if (cutPlanned_ && activeFaultPlan == this) {
        powercut::Cut(cutSeed_);
    }
}

void FaultPlan::Uninstall()
{
    // Another plan may have been installed since; that one stays active.
    if (activeFaultPlan == this) {
        activeFaultPlan = nullptr;
    }
}

void FaultPlan::ResetCounts()
{
    std::memset(counts_, 0, sizeof counts_);
    total_ = 0;
    injected_ = 0;
    calls_.clear();
}

FaultAction FaultPlan::OnCall(FileCall call)
{
    // Both counts advance whatever the rules say. After one open, the third write has ofKind 3 and
    // ofAll 4, so "write:3" and "any:4" both hit it.
    const uint32_t ofKind = ++counts_[static_cast<int>(call)];
    const uint32_t ofAll = ++total_;
    calls_.push_back(call);
    if (observer_) {
        observer_(call, ofAll);
    }
    for (const Rule& rule : rules_) {
        if (!rule.anyKind && rule.call != call) {
            continue;
        }
        const uint32_t index = rule.anyKind ? ofAll : ofKind;
        if (rule.fromThereOn ? index >= rule.nth : index == rule.nth) {
            if (rule.die) {
                // Ends at once, with no destructors, exit handlers or flushing of stdio buffers.
                _exit(kFaultDeathStatus);
            }
            if (rule.cut) {
                powercut::Cut(rule.seed);
            }
            ++injected_;
            FaultAction action;
            // A keep of 0 or more means a shortened transfer, not a refused call, so even
            // "short:0" leaves fail false.
            action.fail = rule.keep < 0;
            action.hostError = rule.hostError;
            action.keep = rule.keep;
            // The first matching rule wins; later ones that match the same call are neither
            // applied nor counted as injected.
            return action;
        }
    }
    return {};
}
