#include "core/evernote/evernote_import.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/base64.hpp"
#include "core/bounded_task_pool.hpp"
#include "core/crypto.hpp"
#include "core/evernote/enml_walk.hpp"
#include "core/evernote/output_budget.hpp"
#include "core/evernote/xml_pull_reader.hpp"
#include "core/evernote/xml_references.hpp"
#include "core/hex.hpp"
#include "core/large_buffer.hpp"
#include "core/posix_file.hpp"
#include "core/sanitize.hpp"
#include "core/sanitize_note.hpp"
#include "core/shared_attachments.hpp"
#include "core/text.hpp"

namespace quorin::core::evernote {
namespace {

constexpr std::string_view kDefaultFileName = "Attachment";
constexpr std::string_view kXmlMime = "application/xml";
constexpr std::string_view kOriginalAttachment = "Original.enml";
constexpr std::string_view kConversionFailed =
    "<p>Original note preserved as an attachment because conversion failed.</p>";

std::span<const std::uint8_t> enex_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One note as the export holds it, until its element ends.
struct PendingNote {
  std::optional<std::string> title;
  // The markup, trimmed, as a view into the export where it needed no
  // copying, else the copy (untrimmed); at most one of them is set.
  std::optional<std::string_view> content_view;
  std::optional<std::string> content;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::string> source_url;
  std::vector<std::string> tags;
  NoteResources resources;
};

// "evernote-" and the SHA-256 of title, creation text and trimmed markup: a
// note exported twice unchanged gets the same id.
std::string note_id(const PendingNote& note, std::string_view enml) {
  static const std::string kEmpty;
  const std::string& title = note.title ? *note.title : kEmpty;
  const std::string& created = note.created ? *note.created : kEmpty;
  const std::string_view line_feed = "\n";
  const Sha256Digest digest = sha256_parts(
      {enex_bytes(title), enex_bytes(line_feed), enex_bytes(created), enex_bytes(line_feed), enex_bytes(enml)});
  return std::string(kNoteIdPrefix) + hex_lower(digest);
}

// What converting note after note re-uses: the converter's buffers, the body
// being written, and this thread's share of the output budget, so each note
// allocates only the strings it keeps.
struct ConversionBuffers {
  explicit ConversionBuffers(OutputBudget& budget) : allowance(budget) {}
  EnmlConverter converter;
  std::string body;
  BodyAllowance allowance;
};

// How many data URLs (images and files) a body holds: each stands in an
// attribute value, and text never holds a `="`, whose quote it escapes.
std::size_t data_url_count(std::string_view html) {
  constexpr std::string_view kStart = "=\"data:";
  std::size_t count = 0;
  for (auto at = html.find(kStart); at != std::string_view::npos; at = html.find(kStart, at + kStart.size())) ++count;
  return count;
}

// Room for a note's body at once: its markup and every resource's data (each
// is written at least once). The markup shrinks as it is converted, so a
// body seldom outgrows it; never more than the whole budget.
std::size_t expected_body_size(NoteResources& resources, std::string_view enml, const OutputBudget& budget) {
  std::size_t size = enml.size() + 256;
  for (const EvernoteResource& resource : resources.in_file_order()) {
    size += resource.data_size + 2 * resource.file_name.size() + resource.mime.size() + 96;
  }
  return std::min(size, budget.limit());
}

// Bodies at least this large are handed to the note in the buffer they were
// written in, when it fits them closely, instead of being copied: a note
// with a 100 MB attachment is then never held twice.
constexpr std::size_t kHandedOverBody = std::size_t{1} << 20;

// The note, or nothing when the import's output budget ran out on it (the
// import then fails whole).
std::optional<Note> convert_note(PendingNote& pending, EvernoteBatch& batch, ConversionBuffers& buffers) {
  const std::string_view enml = pending.content_view ? *pending.content_view
                                : pending.content    ? trim_unicode_whitespace(*pending.content)
                                                     : std::string_view();
  std::string& body = buffers.body;
  BodyAllowance& allowance = buffers.allowance;
  body.clear();
  body.reserve(expected_body_size(pending.resources, enml, allowance.budget()));
  const EnmlConversion converted = buffers.converter.convert(enml, pending.resources, body, allowance);
  if (converted.over_budget) return std::nullopt;
  if (converted.failed) {
    ++batch.unconverted_items;
    if (!allowance.allows(body.size() + kConversionFailed.size() + base64_encoded_size(enml.size()) + 128)) {
      return std::nullopt;
    }
    body.append(kConversionFailed);
    append_attachment_link(body, kOriginalAttachment, kXmlMime, base64_encode(enex_bytes(enml)));
  }
  // Resources no media element showed (Evernote keeps files that way too)
  // are not lost: each follows the body, in file order.
  bool sanitizer_keeps = !converted.needs_sanitizing;
  for (const EvernoteResource& resource : pending.resources.in_file_order()) {
    if (resource.referenced && !converted.failed) continue;
    if (!allowance.allows(body.size() + resource_html_size(resource) + 11)) return std::nullopt;
    body.append("<div>");
    const ResourceHtml written = append_resource(body, resource);
    if (written != ResourceHtml::Kept) sanitizer_keeps = false;
    if (written == ResourceHtml::OversizedImage) ++batch.oversized_images;
    body.append("</div>");
  }
  if (pending.source_url && is_safe_url(*pending.source_url)) {
    if (!allowance.allows(body.size() + 12 * pending.source_url->size() + 64)) return std::nullopt;
    body.append("<p>Source: ");
    append_link_start(body, *pending.source_url);
    append_html_escaped(body, *pending.source_url);
    body.append("</a></p>");
    ++batch.source_links;
  }
  if (const std::string tags = tag_line(pending.tags); !tags.empty()) {
    if (!allowance.allows(body.size() + html_escaped_size(tags) + 7)) return std::nullopt;
    body.append("<p>");
    append_html_escaped(body, tags);
    body.append("</p>");
  }
  if (converted.encrypted) ++batch.encrypted_notes;
  batch.unconverted_items += converted.unconverted;
  if (!converted.failed) batch.oversized_images += converted.oversized_images;  // else its resources follow

  Note note;
  note.id = note_id(pending, enml);
  note.title = pending.title.value_or(std::string(kDefaultNoteTitle));
  // The note as sanitize_note leaves it (a fresh note has no history and no
  // video). The conversion writes only what the sanitizer keeps as it is,
  // unless it said otherwise, so the markup is not read a second time; the
  // body is copied at exactly its size, so the notebook holds no slack.
  // The sanitizer writes the prefix of the vault's attachment references as
  // text (shared_attachments.hpp): a file name or a word that holds it is
  // never stored as one.
  if (sanitizer_keeps && body.find(kSharedAttachmentPrefix) != std::string::npos) sanitizer_keeps = false;
  if (!sanitizer_keeps) {
    // Whatever file or image the sanitizer could not keep is counted, never
    // dropped unseen.
    const std::size_t written = data_url_count(body);
    note.body = sanitize_note_html(body);
    batch.unconverted_items += written - std::min(written, data_url_count(note.body));
  } else if (body.size() >= kHandedOverBody && body.capacity() - body.size() <= body.size() / 8) {
    note.body = std::move(body);
    body = std::string();
  } else {
    note.body = std::string(body);
  }
  if (!allowance.allows(note.body.size() + note.title.size())) return std::nullopt;
  allowance.commit(note.body.size() + note.title.size());
  note.created = pending.created ? parse_enex_date(*pending.created) : 0;
  note.updated = pending.updated ? parse_enex_date(*pending.updated) : note.created;
  return note;
}

// Notes read one after another, converted together by one worker: the notes
// in file order, then what converting them gave.
struct NoteChunk {
  std::vector<PendingNote> pending;
  std::vector<Note> notes;
  EvernoteBatch counts;  // its counters only
};

// Converts the chunk's notes until the reading is asked to stop or the
// output budget runs out (the import then fails, and what was converted
// is dropped).
void convert_chunk(NoteChunk& chunk, ConversionBuffers& buffers, const std::stop_token& stop) {
  chunk.notes.reserve(chunk.pending.size());
  for (PendingNote& pending : chunk.pending) {
    if (stop.stop_requested() || buffers.allowance.budget().spent()) break;
    auto note = convert_note(pending, chunk.counts, buffers);
    if (!note) break;
    chunk.notes.push_back(std::move(*note));
  }
  chunk.pending = {};  // their resources' data is freed as soon as it is in the bodies
}

// Notes per piece of work: enough to make handing a piece over cheap, few
// enough that the pieces waiting hold little memory.
constexpr std::size_t kNotesPerChunk = 16;
// Threads converting besides the reading one, at most.
constexpr std::size_t kMaxConversionThreads = 3;

bool is_base64_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Checks that `text` is base64 (blanks anywhere, as exports wrap it) and
// digests its bytes into `digest`, a block at a time, so a resource of any
// size needs no buffer of its size. The count of characters besides blanks,
// or nothing when the text is not base64. Decoding is strict, so the text
// without its blanks is the one the encoder writes for these bytes: it is
// written into the bodies as it stands, never encoded again.
std::optional<std::size_t> digest_base64(std::string_view text, Md5Stream& md5, Md5Digest& digest) {
  constexpr std::size_t kBlock = 16 * 1024;  // characters: a whole number of quads
  std::array<char, kBlock> symbols;
  std::array<std::uint8_t, base64_decoded_capacity(kBlock)> bytes;
  std::size_t held = 0;
  std::size_t total = 0;
  bool padded = false;  // the last block decoded ended in padding: nothing may follow
  const auto decode_held = [&]() -> bool {
    if (held == 0) return true;
    if (padded) return false;
    const auto decoded = base64_decode_to(std::string_view(symbols.data(), held), bytes.data());
    if (!decoded) return false;
    md5.update(std::span(bytes.data(), *decoded));
    padded = symbols[held - 1] == '=';
    total += held;
    held = 0;
    return true;
  };
  std::size_t pos = 0;
  bool valid = true;
  while (valid && pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_base64_blank(text[end])) ++end;
    while (valid && pos < end) {
      const std::size_t piece = std::min(end - pos, kBlock - held);
      std::memcpy(symbols.data() + held, text.data() + pos, piece);
      held += piece;
      pos += piece;
      if (held == kBlock) valid = decode_held();
    }
    while (pos < text.size() && is_base64_blank(text[pos])) ++pos;
  }
  valid = valid && decode_held();
  digest = md5.finish();  // also starts the next digest afresh after a failure
  if (!valid) return std::nullopt;
  return total;
}

bool is_ascii_blank(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Character data since the last start or end tag. Most of an export's text
// needs no resolving (a note's markup in CDATA, base64 data, the blanks
// around them), so up to three such pieces stay views into the export and
// are copied only when a field keeps a string of its own or a later piece
// has references to resolve: the markup of 10,000 notes is not copied twice.
class CharData {
 public:
  void clear() {
    copied_.clear();
    pieces_ = 0;
    is_copied_ = false;
  }
  // A piece that stands for itself: no references, valid UTF-8.
  void add_verbatim(std::string_view piece) {
    if (!is_copied_ && pieces_ < views_.size()) {
      views_[pieces_++] = piece;
      return;
    }
    copy().append(piece);
  }
  // The copy that resolved text is appended to.
  std::string& copy() {
    if (!is_copied_) {
      copied_.clear();
      for (std::size_t i = 0; i < pieces_; ++i) copied_.append(views_[i]);
      pieces_ = 0;
      is_copied_ = true;
    }
    return copied_;
  }
  // The text as a string of its own; the data is left empty.
  [[nodiscard]] std::string take() {
    std::string out = !is_copied_ && pieces_ == 1 ? std::string(views_[0]) : std::move(copy());
    clear();
    return out;
  }
  // The text as one view into the export, when it is one.
  [[nodiscard]] std::optional<std::string_view> single_view() const {
    if (is_copied_ || pieces_ > 1) return std::nullopt;
    return pieces_ == 1 ? views_[0] : std::string_view();
  }
  // The text trimmed of Unicode blanks as a view into the export, when every
  // piece but one is blank ASCII (a CDATA section between line breaks).
  [[nodiscard]] std::optional<std::string_view> trimmed_view() const {
    if (is_copied_) return std::nullopt;
    std::optional<std::string_view> body;
    for (std::size_t i = 0; i < pieces_; ++i) {
      if (is_ascii_blank(views_[i])) continue;
      if (body) return std::nullopt;
      body = views_[i];
    }
    return trim_unicode_whitespace(body.value_or(std::string_view()));
  }

 private:
  std::array<std::string_view, 3> views_;
  std::size_t pieces_ = 0;
  bool is_copied_ = false;
  std::string copied_;
};

// The single pass over the export: collects each note's fields, tags and
// resources; when a note's element ends, the note joins the chunk being
// gathered, and full chunks are converted and sanitised by a small pool
// while reading goes on. Each chunk keeps its own notes, so the batch is put
// together in file order whichever thread converted what, and its bytes are
// the same for any number of threads.
class EnexReader {
 public:
  EnexReader(std::string_view bytes, const ImportProgress& progress, std::size_t threads, std::stop_token stop)
      : bytes_(bytes),
        reader_(bytes),
        total_(bytes.size()),
        progress_(progress),
        stop_(std::move(stop)),
        budget_(bytes.size()),
        pool_(threads, 2 * (threads + 1)) {
    buffers_.reserve(threads + 1);
    for (std::size_t i = 0; i <= threads; ++i) buffers_.emplace_back(budget_);
  }

  [[nodiscard]] CoreResult<EvernoteBatch> run();

 private:
  void on_start(std::string_view name);
  void on_end(std::string_view name);
  void end_resource();
  void end_note();
  void submit_chunk();
  [[nodiscard]] EvernoteBatch finish_batch();
  void report_progress();
  // What makes the text around the notes no export, if anything (see run).
  [[nodiscard]] std::optional<std::string> outside_the_export(const XmlEvent& event);
  [[nodiscard]] std::string at_byte(std::string_view piece, std::size_t before = 0) const;
  // Why the reading must end now: asked to stop, or the budget is spent.
  [[nodiscard]] std::optional<CoreError> interruption() const;

  std::string_view bytes_;
  XmlPullReader reader_;
  std::size_t total_;
  const ImportProgress& progress_;
  std::stop_token stop_;
  OutputBudget budget_;
  std::size_t reported_ = 0;
  CharData buffer_;              // character data since the last start or end
  bool export_started_ = false;  // the <en-export> element has begun
  bool export_ended_ = false;    // and ended
  bool in_note_ = false;
  bool in_resource_ = false;
  // Tasks of newer exports carry a title and dates of their own, which are
  // never the note's.
  std::size_t task_depth_ = 0;
  PendingNote note_;
  std::unordered_map<std::string, std::string> resource_fields_;
  // The resource's data: a view into the export where it needed no copying.
  std::string_view resource_data_;
  std::string resource_data_copy_;
  bool resource_data_copied_ = false;  // resource_data_ views resource_data_copy_
  Md5Stream md5_;
  EvernoteBatch batch_;                 // the reading's own counters; the notes come from the chunks
  std::vector<PendingNote> gathering_;  // read since the last chunk was handed over
  std::vector<std::unique_ptr<NoteChunk>> chunks_;
  std::vector<ConversionBuffers> buffers_;  // one per worker of the pool, the reading thread's first
  // Last, so its threads stop before the chunks and buffers they use go.
  BoundedTaskPool pool_;
};

std::optional<CoreError> EnexReader::interruption() const {
  if (stop_.stop_requested()) return CoreError::other(std::string(kImportCancelled));
  if (budget_.spent()) return CoreError::other(budget_.message());
  return std::nullopt;
}

CoreResult<EvernoteBatch> EnexReader::run() {
  for (;;) {
    if (auto interrupted = interruption()) return std::unexpected(std::move(*interrupted));
    auto event = reader_.next();
    if (!event) return std::unexpected(CoreError::other(std::string(kParseFailurePrefix) + event.error()));
    if (auto fault = outside_the_export(*event)) {
      return std::unexpected(CoreError::other(std::string(kParseFailurePrefix) + *fault));
    }
    switch (event->kind) {
      case XmlEventKind::Start:
        buffer_.clear();
        on_start(local_name(event->name));
        break;
      case XmlEventKind::Empty:
        buffer_.clear();
        on_start(local_name(event->name));
        on_end(local_name(event->name));
        buffer_.clear();
        break;
      case XmlEventKind::End:
        on_end(local_name(event->name));
        buffer_.clear();
        break;
      case XmlEventKind::Text:
        if (event->text.find('&') == std::string_view::npos && is_valid_utf8_text(event->text)) {
          buffer_.add_verbatim(event->text);
        } else if (auto text = append_unescaped(buffer_.copy(), event->text, NamedReferences::DropOthers,
                                                static_cast<std::size_t>(event->text.data() - bytes_.data()));
                   !text) {
          return std::unexpected(CoreError::other(std::string(kParseFailurePrefix) + text.error()));
        }
        break;
      case XmlEventKind::CData:
        if (is_valid_utf8_text(event->text)) {
          buffer_.add_verbatim(event->text);
        } else {
          append_utf8_replacing(buffer_.copy(), event->text);
        }
        break;
      case XmlEventKind::Eof:
        // An export cut off anywhere, even right after a note's end, is
        // refused whole: its root element is still open. Otherwise a
        // truncated export would import silently incomplete.
        if (in_note_) {
          return std::unexpected(
              CoreError::other(std::string(kParseFailurePrefix) + "the file ends inside a note; it may be incomplete"));
        }
        if (reader_.depth() > 0) {
          return std::unexpected(CoreError::other(std::string(kParseFailurePrefix) +
                                                  "the file ends before the export is closed; it may be incomplete"));
        }
        if (chunks_.empty()) {
          // An export of one chunk is converted here: no thread is started for it.
          NoteChunk& chunk = *chunks_.emplace_back(std::make_unique<NoteChunk>());
          chunk.pending = std::move(gathering_);
          convert_chunk(chunk, buffers_[0], stop_);
        } else {
          submit_chunk();
          pool_.wait();
        }
        if (auto interrupted = interruption()) return std::unexpected(std::move(*interrupted));
        if (progress_) progress_(total_, total_);
        return finish_batch();
    }
  }
}

std::string EnexReader::at_byte(std::string_view piece, std::size_t before) const {
  return " at byte " + std::to_string(static_cast<std::size_t>(piece.data() - bytes_.data()) - before);
}

// An export is one document: a single <en-export> element with nothing
// around it but blanks, declarations, comments and instructions. A file
// that is anything else (empty, plain text, a video, markup of another
// kind, a second export after the first) is refused whole instead of
// importing as nothing, or as more than the person chose.
std::optional<std::string> EnexReader::outside_the_export(const XmlEvent& event) {
  switch (event.kind) {
    case XmlEventKind::Start:
    case XmlEventKind::Empty: {
      // The reader counts a start tag among the open elements once read.
      const std::size_t outer_depth = event.kind == XmlEventKind::Start ? 1 : 0;
      if (reader_.depth() != outer_depth) return std::nullopt;
      if (export_ended_) {
        return "a second document <" + std::string(event.name) + "> after the end of the export" +
               at_byte(event.name, 1);
      }
      if (local_name(event.name) != "en-export") {
        return "the file holds a <" + std::string(event.name) + "> document, not an Evernote export (<en-export>)";
      }
      export_started_ = true;
      export_ended_ = event.kind == XmlEventKind::Empty;
      return std::nullopt;
    }
    case XmlEventKind::End:
      if (reader_.depth() == 0) export_ended_ = true;
      return std::nullopt;
    case XmlEventKind::Text:
    case XmlEventKind::CData: {
      if (reader_.depth() != 0) return std::nullopt;
      std::string_view text = event.text;
      // A byte order mark may open the file.
      if (text.data() == bytes_.data() && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      const auto first = text.find_first_not_of(" \t\n\r");
      if (event.kind == XmlEventKind::Text && first == std::string_view::npos) return std::nullopt;
      const std::string where = at_byte(event.kind == XmlEventKind::Text ? text.substr(first) : text);
      if (export_ended_) return "text after the end of the export" + where;
      return "the file is not an Evernote export: it holds text before any <en-export> element" + where;
    }
    case XmlEventKind::Eof:
      if (export_started_) return std::nullopt;
      if (is_ascii_blank(bytes_)) return std::string("the file is empty");
      return std::string("the file holds no Evernote export (no <en-export> element)");
  }
  return std::nullopt;
}

void EnexReader::on_start(std::string_view name) {
  if (name == "note") {
    note_ = PendingNote{};
    in_note_ = true;
    in_resource_ = false;
    task_depth_ = 0;
  } else if (in_resource_) {
    return;
  } else if (name == "task" && in_note_) {
    ++task_depth_;
  } else if (name == "resource" && task_depth_ == 0) {
    resource_fields_.clear();
    resource_data_ = {};
    resource_data_copy_.clear();
    resource_data_copied_ = false;
    in_resource_ = true;
  }
}

void EnexReader::on_end(std::string_view name) {
  if (in_resource_) {
    if (name == "resource") {
      end_resource();
    } else if (name == "data") {
      if (const auto view = buffer_.single_view()) {
        resource_data_ = *view;
        resource_data_copied_ = false;
      } else {
        resource_data_copy_ = buffer_.take();
        resource_data_ = resource_data_copy_;
        resource_data_copied_ = true;
      }
    } else {
      resource_fields_.insert_or_assign(std::string(name), buffer_.take());
    }
    return;
  }
  if (task_depth_ > 0) {
    if (name == "task") --task_depth_;
    return;
  }
  if (name == "tag") {
    note_.tags.push_back(buffer_.take());
  } else if (name == "title") {
    note_.title = buffer_.take();
  } else if (name == "content") {
    note_.content_view = buffer_.trimmed_view();
    if (note_.content_view) {
      note_.content.reset();
    } else {
      note_.content = buffer_.take();
    }
  } else if (name == "created") {
    note_.created = buffer_.take();
  } else if (name == "updated") {
    note_.updated = buffer_.take();
  } else if (name == "source-url") {
    note_.source_url = buffer_.take();
  } else if (name == "note") {
    end_note();
  }
}

void EnexReader::end_resource() {
  in_resource_ = false;
  const auto field = [this](std::string_view name) -> const std::string* {
    const auto it = resource_fields_.find(std::string(name));
    return it == resource_fields_.end() ? nullptr : &it->second;
  };
  Md5Digest digest{};
  const auto size = digest_base64(resource_data_, md5_, digest);
  if (!size) {
    ++batch_.unconverted_items;
  } else if (!budget_.has_room(*size)) {
    // Every resource is written into a body at least once: one that alone
    // passes what is left of the budget ends the import here, before its
    // note is converted at all.
    budget_.spend();
  } else {
    const std::string* mime = field("mime");
    const std::string* file_name = field("file-name");
    EvernoteResource resource;
    resource.mime = resource_mime(mime ? std::string_view(*mime) : std::string_view());
    resource.file_name = file_name ? *file_name : std::string(kDefaultFileName);
    resource.data_size = *size;
    if (resource_data_copied_) {
      resource.data_owned = std::move(resource_data_copy_);
      resource.owns_data = true;
    } else {
      resource.data_view = resource_data_;
    }
    note_.resources.put(hex_lower(digest), std::move(resource));
  }
  resource_fields_.clear();
  resource_data_ = {};
  resource_data_copy_ = std::string();
  resource_data_copied_ = false;
}

void EnexReader::end_note() {
  in_note_ = false;
  gathering_.push_back(std::move(note_));
  note_ = PendingNote{};
  if (gathering_.size() >= kNotesPerChunk) submit_chunk();
  report_progress();
}

void EnexReader::submit_chunk() {
  if (gathering_.empty()) return;
  NoteChunk& chunk = *chunks_.emplace_back(std::make_unique<NoteChunk>());
  chunk.pending = std::move(gathering_);
  gathering_ = {};
  pool_.submit([this, &chunk](std::size_t worker) { convert_chunk(chunk, buffers_[worker], stop_); });
}

EvernoteBatch EnexReader::finish_batch() {
  std::size_t count = 0;
  for (const auto& chunk : chunks_) count += chunk->notes.size();
  batch_.notes.reserve(count);
  for (const auto& chunk : chunks_) {
    std::ranges::move(chunk->notes, std::back_inserter(batch_.notes));
    batch_.source_links += chunk->counts.source_links;
    batch_.encrypted_notes += chunk->counts.encrypted_notes;
    batch_.unconverted_items += chunk->counts.unconverted_items;
    batch_.oversized_images += chunk->counts.oversized_images;
  }
  chunks_.clear();
  return std::move(batch_);
}

void EnexReader::report_progress() {
  if (!progress_) return;
  // About a hundred reports over the whole file.
  const std::size_t done = reader_.offset();
  if (done - reported_ < total_ / 100 && done != total_) return;
  reported_ = done;
  progress_(done, total_);
}

bool is_tag_character(char32_t c) {
  if (c == U'_') return true;
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
      (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F)) {
    return true;
  }
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(code);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

bool is_leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

CoreResult<EvernoteBatch> EvernoteImport::read_file(const std::filesystem::path& path, const ImportProgress& progress,
                                                    std::stop_token stop) {
  // A chosen file: a pipe would block the open, a device never end.
  auto file = open_regular_file(path);
  if (!file) return std::unexpected(file.error());
  auto length = file_length(file->get());
  if (!length) return std::unexpected(length.error());
  // An export runs to hundreds of megabytes: its bytes go to memory that
  // takes huge pages where the system offers them, filled by the read alone
  // (a zeroed vector is faulted in 4 KiB page by page, then written twice).
  const auto size = static_cast<std::size_t>(*length);
  const LargeBuffer bytes = allocate_one_off_large_buffer(size);
  if (auto read = read_exact_at(file->get(), 0, std::span(bytes.get(), size)); !read) {
    return std::unexpected(read.error());
  }
  return read_bytes(std::string_view(reinterpret_cast<const char*>(bytes.get()), size), progress, std::nullopt,
                    std::move(stop));
}

CoreResult<EvernoteBatch> EvernoteImport::read_bytes(std::string_view bytes, const ImportProgress& progress,
                                                     std::optional<std::size_t> threads, std::stop_token stop) {
  const std::size_t helpers = threads.value_or(std::min(available_cores() - 1, kMaxConversionThreads));
  EnexReader reader(bytes, progress, helpers, std::move(stop));
  return reader.run();
}

std::uint64_t add_imported_notes(NotebookState& notebook, std::vector<Note> notes, ImportedBodies bodies) {
  std::unordered_set<std::string> ids;
  ids.reserve(notebook.notes.size() + notes.size());
  for (const Note& note : notebook.notes) {
    if (note.id) ids.insert(*note.id);
  }
  notebook.notes.reserve(notebook.notes.size() + notes.size());
  std::uint64_t added = 0;
  for (Note& note : notes) {
    if (!ids.insert(note.id.value_or(std::string())).second) continue;
    if (bodies == ImportedBodies::Unchecked) sanitize_note(note);
    notebook.notes.push_back(std::move(note));
    ++added;
  }
  return added;
}

std::string EvernoteImport::escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

std::int64_t parse_enex_date(std::string_view text) {
  const std::string_view date = trim_unicode_whitespace(text);
  if (date.size() != 16 || date[8] != 'T' || date[15] != 'Z') return 0;
  const auto number = [&](std::size_t from, std::size_t count) -> int {
    int value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (date[i] < '0' || date[i] > '9') return -1;
      value = value * 10 + (date[i] - '0');
    }
    return value;
  };
  const int year = number(0, 4);
  const int month = number(4, 2);
  const int day = number(6, 2);
  const int hour = number(9, 2);
  const int minute = number(11, 2);
  const int second = number(13, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    return 0;
  }
  constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int days_in_month = kDaysInMonth[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
  if (day > days_in_month) return 0;
  const std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return ((days * 24 + hour) * 60 + minute) * 60000 + static_cast<std::int64_t>(second) * 1000;
}

std::string tag_line(const std::vector<std::string>& tags) {
  std::string line;
  for (const std::string& tag : tags) {
    std::string joined;
    bool in_run = false;
    std::size_t pos = 0;
    while (pos < tag.size()) {
      const std::size_t start = pos;
      const char32_t c = next_code_point(tag, pos);
      if (!is_tag_character(c)) {
        in_run = false;
        continue;
      }
      if (!in_run && !joined.empty()) joined.push_back('_');
      in_run = true;
      joined.append(tag, start, pos - start);
    }
    if (joined.empty()) continue;
    if (!line.empty()) line.push_back(' ');
    line.push_back('#');
    line.append(joined);
  }
  return line;
}

}  // namespace quorin::core::evernote
