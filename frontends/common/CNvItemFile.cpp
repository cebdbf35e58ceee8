/*
 * Backs up the NV items named in a list file into a BRT file, and writes a BRT file's items back
 * to the phone. Backup empties the item list, reads each listed item through handle_, then encodes
 * the list and replaces the BRT file. Restore decodes the BRT file into the list, then writes each
 * item to the phone. Both item loops report a percent for each item through the progress callback,
 * and they stop before the next item once Stop clears continue_. Each failure prints a line to
 * output_ and keeps a shorter text for GetLastError.
 */
#include "frontends/common/CNvItemFile.h"

#include <fstream>
#include <vector>

#include <sarn_frontends.h>

#include "nvfile/BrtFile.h"
#include "nvfile/NvItemTransfer.h"
#include "platform/replacing_file.h"

namespace nv = vemo::pimo::nv;
namespace brt = vemo::pimo::brt;

namespace {

// No phone holds more items of the longest length than this.
constexpr std::streamoff kMaxBrtSize = 4 + 65536LL * (8 + 256 * 128);

bool isItemNumber(int number)
{
    // Item numbers are 16 bits, so only 0 through 65535 pass.
    return number >= 0 && number <= 0xFFFF;
}

// The whole file, at most `limit` bytes; nothing when it cannot be read.
bool readWhole(const std::string& path, std::streamoff limit, std::vector<char>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    // The size comes from seeking to the end. A negative tellg, meaning a failed seek, or a file
    // over the limit is refused before anything is allocated.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || size > limit) {
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size));
    file.seekg(0);
    return static_cast<bool>(file.read(bytes.data(), size));
}

} // namespace

void CNvItemFile::SetFiles(const std::string& listPath, const std::string& brtPath)
{
    listPath_ = listPath;
    brtPath_ = brtPath;
}

bool CNvItemFile::fail(const char* line, const char* error)
{
    // Callers return this result directly, so each failure both prints its line and keeps the
    // shorter text for GetLastError.
    std::fputs(line, output_);
    lastError_ = error;
    return false;
}

bool CNvItemFile::phoneConnected()
{
    if (SARN_IsPhoneConnected(handle_) == 0) {
        return fail("No phone connnected\n", "No phone connnected");
    }
    return true;
}

void CNvItemFile::progress(int itemNumber, int part, int whole)
{
    if (progress_) {
        // The percent is truncated: part 3 of whole 8 gives 37. A whole of zero or less gives 0.
        progress_(itemNumber, whole > 0 ? static_cast<int>(static_cast<double>(part) / whole * 100.0) : 0);
    }
}

bool CNvItemFile::Backup()
{
    // IsRunning reads true from here on; only a failed step clears it again.
    running_.store(true);
    std::fputs("Backup mode\n", output_);
    items_.RemoveAll();
    if (ReadPhoneItems() && SaveFile()) {
        return true;
    }
    running_.store(false);
    return false;
}

bool CNvItemFile::Restore()
{
    running_.store(true);
    std::fputs("Restore mode\n", output_);
    if (LoadFile() && WritePhoneItems()) {
        return true;
    }
    running_.store(false);
    return false;
}

int CNvItemFile::CountListLines(std::istream& file)
{
    return nv::countLines(file);
}

bool CNvItemFile::ReadPhoneItems()
{
    std::vector<char> content;
    if (!readWhole(listPath_, static_cast<std::streamoff>(nv::kMaxListSize), content)) {
        return fail("File open error.\n", "NV list open failed");
    }
    std::vector<nv::ListEntry> entries;
    const int totalLines = nv::parseList(std::string(content.begin(), content.end()), entries);
    // The list is read before the phone is checked, so a bad list path is reported even when no
    // phone is connected.
    if (!phoneConnected()) {
        return false;
    }
    // Setting the flag here drops any Stop made before this call.
    continue_.store(true);
    int processed = 0;
    int read = 0;
    int notActive = 0;
    for (const nv::ListEntry& entry : entries) {
        // A Stop returns false at once, without the summary lines.
        if (!continue_.load()) {
            return false;
        }
        ++processed;
        // processed counts from 1, so the last entry reports 100 when totalLines equals the number
        // of parsed entries.
        progress(entry.id, processed, totalLines);
        // A number outside the 16-bit item range names no item.
        if (!isItemNumber(entry.id)) {
            continue;
        }
        CNvArrayItem item;
        item.SetName(entry.name);
        item.SetId(entry.id);
        bool answered = false;
        std::uint16_t status = 0;
        switch (nv::readItem(handle_, item, answered, status)) {
        case nv::ItemRead::Stored:
            items_.Add(item);
            ++read;
            break;
        case nv::ItemRead::NotActive: ++notActive; break;
        case nv::ItemRead::Nothing: break;
        }
    }
    // Out-of-range and unread entries count as processed but not read, so either one brings the
    // warning.
    std::fputs(read == processed
            ? "All listed NV items backuped.\n"
            : "WARNING: Not all listed items could be backed up! (Use -log option to see details)\n",
        output_);
    std::fprintf(output_, "\n%d entries found in input file.\n%d were not initialized.\n", processed, notActive);
    std::fprintf(output_, "In total %d NV items were backuped.\n", read);
    return true;
}

int CNvItemFile::ReadArrayItem(CNvArrayItem& item)
{
    return nv::readArrayItem(handle_, item);
}

bool CNvItemFile::SaveFile()
{
    const std::vector<std::uint8_t> bytes = brt::encode(items_);
    // A new file replaces the old one only once it is complete.
    if (!vemo::platform::replaceFileContents(brtPath_, bytes.data(), bytes.size(), 0600).ok()) {
        return fail("File creation error", "Output file creation error");
    }
    return true;
}

bool CNvItemFile::LoadFile()
{
    // The list is emptied first, so a failed open leaves no items from an earlier load.
    items_.RemoveAll();
    std::vector<char> bytes;
    if (!readWhole(brtPath_, kMaxBrtSize, bytes)) {
        return fail("Output file open error.\n", "NV file open error");
    }
    std::string reason;
    if (!brt::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), items_, reason,
            brt::Checks::Bounds)) {
        std::fprintf(output_, "%s\n", reason.c_str());
        lastError_ = "NV file open error";
        return false;
    }
    return true;
}

bool CNvItemFile::WritePhoneItems()
{
    if (!phoneConnected()) {
        return false;
    }
    continue_.store(true);
    const int count = items_.GetCount();
    int written = 0;
    for (int i = 0; i < count; ++i) {
        if (!continue_.load()) {
            return false;
        }
        const CNvArrayItem& item = *items_.ItemAt(i);
        // i counts from 0, so four items report 0, 25, 50 and 75 percent.
        progress(item.GetId(), i, count);
        if (!isItemNumber(item.GetId())) {
            continue;
        }
        std::uint16_t status = 0;
        // An item counts as written only when the call succeeds and the phone's status is 0.
        if (nv::writeItem(handle_, item, status) && status == 0) {
            ++written;
        }
    }
    std::fputs(written == count
            ? "All backuped NV items were restored.\n"
            : "WARNING: Not all backuped NV items could be restored! (Use -log option to see details)\n",
        output_);
    std::fprintf(output_, "\n%d NV items found.\n%d successfuly downloaded to mobile.\n", count, written);
    return true;
}

int CNvItemFile::WriteArrayItem(const CNvArrayItem& item, std::uint16_t& status)
{
    return nv::writeArrayItem(handle_, item, status);
}
