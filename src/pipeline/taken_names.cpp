/*
 * Remembers names as 64-bit hashes in an open-addressing table, to tell whether a copy's name is
 * free. start fills the table from the directory listing, and note then looks each name up and
 * records it through add. Once known_ turns false, for a failed listing or a full table, note
 * answers Unknown until start runs again.
 */
#include "pipeline/taken_names.h"

#include <cstring>

namespace tvr {

namespace {

constexpr std::size_t kMostSlots = std::size_t(1) << 18;  // 2 MiB, for 128 Ki names

std::uint64_t name_hash(const char* name, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ std::uint8_t(name[i])) * 1099511628211ull;
    // Zero marks an empty slot, so a name that hashes to it is stored as 1.
    return h ? h : 1;
}

}  // namespace

void TakenNames::start(const OutputDirectory& dir, const std::function<void(const char*)>& also) {
    slots_.assign(1024, 0);
    used_ = 0;
    known_ = true;  // until add gives up for want of room
    const bool read = dir.list_names([&](const char* name) {
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return true;
        if (also) also(name);
        if (known_) add(name, std::strlen(name));
        return known_ || also;  // all of it is read when also wants every name
    });
    if (!read) known_ = false;
    if (!known_) slots_ = {};
}

OutputFile::NameHint TakenNames::note(const std::string& name) {
    // Only the names directly in the directory were read.
    if (!known_ || name.find('/') != std::string::npos) return OutputFile::Unknown;
    const bool taken = add(name.data(), name.size());
    // add also returns false when it has just given up, which must not pass for a free name.
    if (!known_) return OutputFile::Unknown;
    return taken ? OutputFile::Taken : OutputFile::Free;
}

bool TakenNames::add(const char* name, std::size_t size) {
    // At least half the slots stay empty, so the probing below must end: with 1024 slots the 513th
    // name doubles the table.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    if (!known_) return false;
    const std::uint64_t h = name_hash(name, size);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::size_t(h) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == h) return true;
        if (slots_[i] == 0) {
            slots_[i] = h;
            ++used_;
            return false;
        }
    }
}

void TakenNames::grow() {
    if (slots_.size() >= kMostSlots) {
        known_ = false;
        slots_ = {};
        used_ = 0;
        return;
    }
    std::vector<std::uint64_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t h : old) {
        if (h == 0) continue;
        std::size_t i = std::size_t(h) & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = h;
    }
}

}  // namespace tvr
