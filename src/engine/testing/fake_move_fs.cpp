#include "engine/testing/fake_move_fs.h"

#include <cerrno>

#include "engine/import/supported.h"

namespace osprane::engine::fixtures {

namespace {

std::string lower_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

FsStatus fail_with(int code) { return std::unexpected(FsError::from_errno(code)); }

}  // namespace

std::string FakeMoveFs::key(const fs::path& path) const {
  std::string text = path.lexically_normal().string();
  return options_.case_insensitive ? lower_ascii(std::move(text)) : text;
}

int FakeMoveFs::device(const fs::path& path) const {
  const std::string text = path.string();
  for (const std::string& prefix : options_.second_device) {
    if (text.starts_with(prefix)) return 2;
  }
  return 1;
}

bool FakeMoveFs::fails(const char* call) {
  const std::uint64_t n = calls_++;
  if (failing_.contains(n)) return true;
  return fail_when && fail_when(n, call);
}

const FakeMoveFs::Entry* FakeMoveFs::find(const fs::path& path) const {
  auto it = entries_.find(key(path));
  return it == entries_.end() ? nullptr : &it->second;
}

void FakeMoveFs::put(const std::string& path, std::string bytes) {
  entries_[key(path)] = Entry{fs::path(path).lexically_normal().string(), std::make_shared<File>(File{std::move(bytes)})};
}

std::optional<std::string> FakeMoveFs::bytes(const std::string& path) const {
  const Entry* entry = find(path);
  if (!entry) return std::nullopt;
  return entry->file->bytes;
}

std::map<std::string, std::string> FakeMoveFs::files() const {
  std::map<std::string, std::string> out;
  for (const auto& [k, entry] : entries_) out[entry.spelled] = entry.file->bytes;
  return out;
}

bool FakeMoveFs::exists(const fs::path& path) { return find(path) != nullptr; }
bool FakeMoveFs::is_file(const fs::path& path) { return find(path) != nullptr; }

bool FakeMoveFs::same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  const Entry* x = find(a);
  const Entry* y = find(b);
  if (x && y) return x->file == y->file;
  // Folders: the fake keeps none, so two spellings of one folder are the
  // same exactly when their keys are.
  if (!x && !y) {
    const std::string ka = key(a) + "/";
    const std::string kb = key(b) + "/";
    if (ka != kb) return false;
    for (const auto& [k, entry] : entries_) {
      if (k.starts_with(ka)) return true;
    }
  }
  return false;
}

FsStatus FakeMoveFs::remove_file(const fs::path& path) { return sys_unlink(path); }

std::optional<std::string> FakeMoveFs::stem_sibling(const fs::path& path) {
  const std::string folder = key(path.parent_path());
  // Stems compare exactly, as the folder listing spells them.
  const std::string stem = path.stem().string();
  for (const auto& [k, entry] : entries_) {
    const fs::path p(entry.spelled);
    if (key(p.parent_path()) != folder) continue;
    if (p.stem().string() == stem && import::is_supported(p)) return p.filename().string();
  }
  return std::nullopt;
}

bool FakeMoveFs::listed(const fs::path& path) {
  const Entry* entry = find(path);
  return entry && fs::path(entry->spelled).filename() == path.filename();
}

std::expected<PacketVersion, FsError> FakeMoveFs::packet_version(const fs::path& path) {
  if (fails("packet_version")) return std::unexpected(FsError::from_errno(EIO));
  const Entry* entry = find(path);
  if (!entry) return std::unexpected(FsError::from_errno(ENOENT));
  preview::Hasher128 hasher;
  hasher.update(entry->file->bytes);
  return PacketVersion{hasher.finish(), entry->file->bytes.size()};
}

FsStatus FakeMoveFs::sys_link(const fs::path& from, const fs::path& to) {
  if (fails("link")) return fail_with(EIO);
  if (options_.no_links) return fail_with(EPERM);
  const Entry* source = find(from);
  if (!source) return fail_with(ENOENT);
  if (find(to)) return fail_with(EEXIST);
  if (device(from) != device(to)) return fail_with(EXDEV);
  entries_[key(to)] = Entry{fs::path(to).lexically_normal().string(), source->file};
  return {};
}

FsStatus FakeMoveFs::sys_rename_noreplace(const fs::path& from, const fs::path& to) {
  if (fails("rename_noreplace")) return fail_with(EIO);
  if (options_.no_rename_noreplace) return fail_with(EINVAL);
  if (!find(from)) return fail_with(ENOENT);
  if (find(to)) return fail_with(EEXIST);
  return sys_rename(from, to);
}

FsStatus FakeMoveFs::sys_rename(const fs::path& from, const fs::path& to) {
  if (fails("rename")) return fail_with(EIO);
  auto it = entries_.find(key(from));
  if (it == entries_.end()) return fail_with(ENOENT);
  if (device(from) != device(to)) return fail_with(EXDEV);
  Entry entry = it->second;
  entries_.erase(it);
  entry.spelled = fs::path(to).lexically_normal().string();
  entries_[key(to)] = std::move(entry);
  return {};
}

FsStatus FakeMoveFs::sys_unlink(const fs::path& path) {
  if (fails("unlink")) return fail_with(EIO);
  if (entries_.erase(key(path)) == 0) return fail_with(ENOENT);
  return {};
}

FsStatus FakeMoveFs::sys_copy_exclusive(const fs::path& from, const fs::path& to) {
  if (fails("copy")) return fail_with(EIO);
  const Entry* source = find(from);
  if (!source) return fail_with(ENOENT);
  if (find(to)) return fail_with(EEXIST);
  std::string copied = source->file->bytes;
  if (corrupt_copies) copied += "!";
  entries_[key(to)] = Entry{fs::path(to).lexically_normal().string(), std::make_shared<File>(File{std::move(copied)})};
  return {};
}

FsStatus FakeMoveFs::sys_sync_folder(const fs::path&) {
  if (fails("sync_folder")) return fail_with(EIO);
  return {};
}

bool FakeMoveFs::sys_same_content(const fs::path& a, const fs::path& b) {
  if (fails("same_content")) return false;
  const Entry* x = find(a);
  const Entry* y = find(b);
  return x && y && x->file->bytes == y->file->bytes;
}

void FakeMoveFs::before_move(const fs::path& to) {
  if (on_before_move) on_before_move(to);
}

}  // namespace osprane::engine::fixtures

