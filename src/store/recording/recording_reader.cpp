#include "recording/recording_reader.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/error.h"
#include "io/npy_file.h"
#include "io/page_ledger.h"
#include "pages/page_reader.h"
#include "recording/recording_text.h"

namespace vintrel {

namespace {

// A name ending in ".npy" in any case: such a file must be an .npy array.
bool isNpyName(std::string_view name) {
  if (name.size() <= 4) return false;
  std::string end(name.substr(name.size() - 4));
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".npy";
}

}  // namespace

RecordingReader::RecordingReader(const RecordingPlace& place) : place_(place) {}

RecordingReader::~RecordingReader() = default;

std::vector<std::string> RecordingReader::files() const {
  if (place_.values != nullptr) return {};
  if (place_.file != nullptr) return {place_.file};
  std::vector<std::string> names;
  for (std::int64_t k = 0; k < place_.numPages; ++k) names.push_back(pageFileName(place_.folder, k));
  return names;
}

std::string RecordingReader::fileOfSample(std::int64_t sample) const {
  const auto after = std::upper_bound(opened_.begin(), opened_.end(), sample,
                                      [](std::int64_t s, const auto& o) { return s < o.first; });
  if (after == opened_.begin()) return "";
  const std::vector<std::string> names = files();
  const std::size_t k = std::prev(after)->second;
  return k < names.size() ? names[k] : "";
}

void RecordingReader::closeFile() {
  if (text_) doneBytes_ += text_->bytesRead();
  if (npy_) doneBytes_ += npy_->bytesRead();
  text_.reset();
  npy_.reset();
}

bool RecordingReader::open(std::size_t k) {
  closeFile();
  if (place_.file != nullptr) {
    if (k > 0) return false;
    if (isNpyName(place_.file) || hasNpyMagic(place_.file)) {
      npy_ = openNpy(place_.file);
    } else {
      text_ = std::make_unique<RecordingText>(place_.file, "recording", kRecordingChunk, layout(0));
    }
    seeFile(0, place_.file);
    return true;
  }
  if (static_cast<std::int64_t>(k) >= place_.numPages) return false;
  const std::string name = pageFileName(place_.folder, static_cast<std::int64_t>(k));
  try {
    if (isNpyName(name)) {
      npy_ = openNpy(name);
    } else {
      text_ = std::make_unique<RecordingText>(name, "page file", kRecordingChunk, layout(k));
    }
  } catch (const VintrelError& e) {
    rethrowWithFolderHint(place_.folder, e);
  }
  seeFile(static_cast<std::int64_t>(k), name);
  return true;
}

std::unique_ptr<NpyFile> RecordingReader::openNpy(const std::string& path) const {
  if (place_.columnName != nullptr) {
    throw VintrelError(path + ": --column " + quoteForMessage(place_.columnName) +
                       " names a column, but an .npy file has no header line: give the column's number, from 1");
  }
  return std::make_unique<NpyFile>(path, place_.column);
}

TextLayout RecordingReader::layout(std::size_t k) const {
  TextLayout layout;
  layout.column = place_.column;
  layout.columnName = place_.columnName;
  layout.headerAllowed = k == 0;
  return layout;
}

void RecordingReader::seeFile(std::int64_t k, const std::string& name) {
  if (place_.ledger == nullptr) return;
  const OpenedFile& f = text_ ? text_->file() : npy_->file();
  place_.ledger->seeFile(k, name, f.bytes, f.mtime);
}

template <class Take>
std::size_t RecordingReader::take(std::size_t max, Take&& fromFile) {
  std::size_t done = 0;
  while (done < max) {
    if (!text_ && !npy_) {
      if (!open(next_)) return done;
      opened_.emplace_back(samples_, next_);
      ++next_;
    }
    const std::size_t got = fromFile(max - done);
    done += got;
    samples_ += static_cast<std::int64_t>(got);
    if (done < max) closeFile();  // this file is over: the next one goes on where it ended
  }
  return done;
}

bool RecordingReader::mark(RecordingMark& out) const {
  if (!text_) return false;
  const RecordingText::Place at = text_->place();
  out = {samples_, static_cast<std::int64_t>(next_) - 1, at};
  return true;
}

std::size_t RecordingReader::takeArray(std::vector<double>* out, std::size_t max) {
  const auto at = static_cast<std::size_t>(samples_);
  const std::size_t n = std::min(max, static_cast<std::size_t>(place_.count) - at);
  if (out != nullptr) {
    if (place_.floats) {
      const float* v = static_cast<const float*>(place_.values) + at;
      out->insert(out->end(), v, v + n);
    } else {
      const double* v = static_cast<const double*>(place_.values) + at;
      out->insert(out->end(), v, v + n);
    }
  }
  samples_ += static_cast<std::int64_t>(n);
  return n;
}

std::size_t RecordingReader::read(std::vector<double>& out, std::size_t max) {
  if (place_.values != nullptr) return takeArray(&out, max);
  return take(max, [&](std::size_t want) {
    if (!text_) return npy_->read(out, want);
    // The first file's header, also when a later line is at fault.
    const auto noteHeader = [this] {
      if (next_ == 1 && text_->header()) header_ = text_->header();
    };
    std::size_t got = 0;
    try {
      got = text_->read(out, want);
    } catch (const VintrelError&) {
      noteHeader();
      throw;
    }
    noteHeader();
    return got;
  });
}

std::size_t RecordingReader::skip(std::size_t max) {
  if (place_.values != nullptr) return takeArray(nullptr, max);
  std::size_t jumped = 0;
  if (place_.marks && !npy_) {
    // The last mark up to where the skip ends, when it lies ahead.
    const std::vector<RecordingMark>& marks = *place_.marks;
    const auto end = samples_ + static_cast<std::int64_t>(std::min<std::size_t>(max, INT64_MAX / 2));
    const auto after = std::upper_bound(marks.begin(), marks.end(), end,
                                        [](std::int64_t s, const RecordingMark& m) { return s < m.samples; });
    if (after != marks.begin() && std::prev(after)->samples > samples_) {
      const RecordingMark& m = *std::prev(after);
      if (!open(static_cast<std::size_t>(m.file))) return 0;
      next_ = static_cast<std::size_t>(m.file) + 1;
      text_->resumeAt(m.at);
      jumped = static_cast<std::size_t>(m.samples - samples_);
      samples_ = m.samples;
      opened_.emplace_back(samples_, static_cast<std::size_t>(m.file));
    }
  }
  std::vector<double> dropped;
  return take(max - jumped,
              [&](std::size_t want) {
                if (npy_) return npy_->skip(want);
                std::size_t got = 0;
                constexpr std::size_t kChunk = std::size_t{1} << 20;
                while (got < want) {
                  dropped.clear();
                  const std::size_t wanted = std::min(kChunk, want - got);
                  const std::size_t n = text_->read(dropped, wanted);
                  got += n;
                  if (n < wanted) break;
                }
                return got;
              }) +
         jumped;
}

std::uint64_t RecordingReader::bytesRead() const {
  if (place_.values != nullptr) {
    return static_cast<std::uint64_t>(samples_) * (place_.floats ? sizeof(float) : sizeof(double));
  }
  return doneBytes_ + (text_ ? text_->bytesRead() : 0) + (npy_ ? npy_->bytesRead() : 0);
}

}  // namespace vintrel
