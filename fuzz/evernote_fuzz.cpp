// The Evernote importer on arbitrary bytes, read as a whole export and as
// the note markup of one note. It must answer without crashing, give the same
// answer for the same bytes however many threads convert them, and produce
// only valid UTF-8 titles and bodies with ids of the one fixed form, each
// body already as the sanitizer leaves it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/evernote/evernote_import.hpp"
#include "core/sanitize.hpp"
#include "core/text.hpp"

namespace {

using quorin::core::evernote::EvernoteBatch;
using quorin::core::evernote::EvernoteImport;

void check_batch(const quorin::core::CoreResult<EvernoteBatch>& batch) {
  if (!batch) return;
  for (const auto& note : batch->notes) {
    if (!note.id || note.id->size() != 9 + 64 || !note.id->starts_with("evernote-")) __builtin_trap();
    if (!quorin::core::is_valid_utf8(note.title) || !quorin::core::is_valid_utf8(note.body)) __builtin_trap();
    // Most bodies skip the sanitizer: the converter must write only what it keeps.
    if (quorin::core::sanitize_note_html(note.body) != note.body) __builtin_trap();
  }
}

bool same(const quorin::core::CoreResult<EvernoteBatch>& a, const quorin::core::CoreResult<EvernoteBatch>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error().message() == b.error().message();
  if (a->notes != b->notes) return false;
  return a->source_links == b->source_links && a->encrypted_notes == b->encrypted_notes &&
         a->unconverted_items == b->unconverted_items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto whole = EvernoteImport::read_bytes(input, {}, 0);
  check_batch(whole);
  // Converted by three threads besides the reading one, the answer is the same.
  if (!same(whole, EvernoteImport::read_bytes(input, {}, 3))) __builtin_trap();

  const std::string note = "<en-export><note><title>t</title><content><![CDATA[" + std::string(input) +
                           "]]></content><resource><data>aGk=</data><mime>image/png</mime></resource>"
                           "<tag>fuzz</tag></note></en-export>";
  check_batch(EvernoteImport::read_bytes(note));
  return 0;
}
