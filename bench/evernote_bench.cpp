// Evernote import on a generated export of 10,000 notes (about 100 MB: ~8 KB
// of note markup each with lists, a table, links and checkboxes, two tags
// from a shared pool of 50, an image in every tenth note). Each figure is
// reported against its floor measured in the same run: libxml2's streaming
// reader over the same bytes, base64-decoding every resource, on one thread.
// The import reads on one thread and converts and sanitises on that one and
// up to three more (one per core the process may use, less one), so its
// figures are wall time against that single-threaded floor; the CPU time of
// the whole process during the import is reported beside them (cpu_ms,
// cpu_over_floor). The peak memory of a conversion is reported against the
// size of the notebook it produces, and the whole import's peak as a fresh
// process against the notebook (and, for one large resource, against the
// export). An encrypted section of many attributes is timed at two sizes:
// linear time keeps their ratio near the ratio of the sizes. The program's
// allocator settings apply, as in the program.
#include <benchmark/benchmark.h>
#include <libxml/xmlreader.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "bench_support.hpp"
#include "controller_bench_support.hpp"
#include "core/base64.hpp"
#include "core/bounded_task_pool.hpp"
#include "core/crypto.hpp"
#include "core/evernote/evernote_import.hpp"
#include "core/hex.hpp"
#include "core/json_field_helpers.hpp"
#include "core/state.hpp"
#include "core/vault.hpp"
#include "core/vault_writer.hpp"
#include "desktop/controller/evernote_import_flow.hpp"
#include "desktop/controller/notebook_transaction.hpp"
#include "desktop/controller/vault_store.hpp"
#include "desktop/editor/webview_editor_client.hpp"
#include "platform/app_paths.hpp"
#include "platform/atomic_file.hpp"

namespace quorin::core::evernote {
namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

constexpr std::size_t kNotes = 10000;
constexpr const char* kPhrase = "legal winner thank year wave sausage worth useful legal winner thank yellow";

// About 8 KB of markup as newer exports write it.
std::string note_markup(std::size_t index, const std::string& image_hash) {
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM "
      "\"http://xml.evernote.com/pub/enml2.dtd\"><en-note>";
  body += "<h2>Meeting " + std::to_string(index) + "</h2>";
  while (body.size() < 7600) {
    body += "<div>Prep&nbsp;time &mdash; <b>10 min</b>, see <a href=\"https://example.org/recipes?id=" +
            std::to_string(index) +
            "&amp;x=1\">the recipe</a> &amp; <i>notes</i>.</div>"
            "<ul><li><div>flour</div></li><li style=\"--en-checked:true;\"><div>sugar</div></li>"
            "<li style=\"--en-checked:false;\"><div>eggs</div></li></ul>"
            "<div><en-todo checked=\"true\"/>Call the office<br/></div>"
            "<table style=\"border-collapse: collapse\"><tbody><tr><td>Item</td><td>Qty</td></tr>"
            "<tr><td>Butter</td><td>200 g</td></tr></tbody></table>";
  }
  if (!image_hash.empty()) body += "<div><en-media hash=\"" + image_hash + "\" type=\"image/png\"/></div>";
  body += "</en-note>";
  return body;
}

// Base64 wrapped at 76 characters, as the exports write resource data.
std::string wrapped_base64(std::span<const std::uint8_t> bytes) {
  const std::string flat = base64_encode(bytes);
  std::string out;
  out.reserve(flat.size() + flat.size() / 76 + 1);
  for (std::size_t i = 0; i < flat.size(); i += 76) {
    out.append(flat, i, 76);
    out.push_back('\n');
  }
  return out;
}

const std::string& generated_export() {
  static const std::string file = [] {
    std::mt19937 random(42);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE en-export SYSTEM "
        "\"http://xml.evernote.com/pub/evernote-export4.dtd\">\n"
        "<en-export export-date=\"20240101T000000Z\" application=\"Evernote\">\n";
    out.reserve(110u << 20);
    for (std::size_t i = 0; i < kNotes; ++i) {
      Bytes image;
      std::string hash;
      if (i % 10 == 0) {
        image.resize(16 * 1024);
        for (auto& byte : image) byte = static_cast<std::uint8_t>(random());
        hash = hex_lower(md5(image));
      }
      out += "<note><title>Note " + std::to_string(i) + "</title><content><![CDATA[" + note_markup(i, hash) +
             "]]></content><created>20200102T030405Z</created><updated>20210102T030405Z</updated><tag>tag " +
             std::to_string(i % 50) + "</tag><tag>tag " + std::to_string((i * 7 + 3) % 50) +
             "</tag><note-attributes><author>me</author></note-attributes>";
      if (!image.empty()) {
        out += "<resource><data encoding=\"base64\">\n" + wrapped_base64(image) +
               "</data><mime>image/png</mime><width>64</width><height>64</height><resource-attributes>"
               "<file-name>photo.png</file-name></resource-attributes></resource>";
      }
      out += "</note>\n";
    }
    out += "</en-export>\n";
    return out;
  }();
  return file;
}

// The floor: libxml2's streaming reader over the same bytes, with network
// and entity substitution off, base64-decoding every resource's data.
bool libxml_floor(std::string_view bytes) {
  xmlTextReaderPtr reader = xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, "UTF-8",
                                               XML_PARSE_NONET | XML_PARSE_HUGE);
  if (reader == nullptr) return false;
  bool in_data = false;
  std::size_t text = 0;
  int status = 0;
  while ((status = xmlTextReaderRead(reader)) == 1) {
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_ELEMENT) {
      const auto* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
      in_data = std::string_view(name) == "data" && !xmlTextReaderIsEmptyElement(reader);
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      in_data = false;
    } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA) {
      const auto* value = reinterpret_cast<const char*>(xmlTextReaderConstValue(reader));
      const std::string_view view(value);
      if (in_data) {
        auto decoded = decode_b64_tolerant(view);
        if (!decoded) status = -1;
        benchmark::DoNotOptimize(decoded);
      }
      text += view.size();
    }
  }
  xmlFreeTextReader(reader);
  benchmark::DoNotOptimize(text);
  return status == 0;
}

// Peak resident memory since the last reset, and the reset (Linux).
std::size_t peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
std::size_t current_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
// CPU time of every thread of this process so far, in seconds.
double process_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Page faults of this process so far: fresh memory costs one per page touched.
double minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt);
}

void BM_ReadAndConvert(benchmark::State& st) {
  const std::string& file = generated_export();
  double figure = 0;
  double floor = 0;
  std::size_t peak = 0;
  std::size_t notebook_bytes = 0;
  double convert_faults = 0;
  double floor_faults = 0;
  double cpu = 0;
  for (auto _ : st) {
    reset_peak_rss();
    const std::size_t before = current_rss_bytes();
    double faults = minor_faults();
    const double cpu_start = process_cpu_seconds();
    auto start = Clock::now();
    auto batch = EvernoteImport::read_bytes(file);
    const double convert_time = seconds_since(start);
    cpu += process_cpu_seconds() - cpu_start;
    convert_faults += minor_faults() - faults;
    if (!batch || batch->notes.size() != kNotes) st.SkipWithError("conversion failed");
    peak = std::max(peak, peak_rss_bytes() - before);
    if (notebook_bytes == 0 && batch) {
      NotebookState notebook;
      notebook.notes = std::move(batch->notes);
      notebook_bytes = to_compact_json(notebook).size();
    }
    figure += convert_time;

    faults = minor_faults();
    start = Clock::now();
    if (!libxml_floor(file)) st.SkipWithError("libxml2 floor failed");
    floor += seconds_since(start);
    floor_faults += minor_faults() - faults;
    st.SetIterationTime(convert_time);
  }
  st.counters["faults"] = benchmark::Counter(convert_faults, benchmark::Counter::kAvgIterations);
  st.counters["floor_faults"] = benchmark::Counter(floor_faults, benchmark::Counter::kAvgIterations);
  bench::report(st, figure, floor);
  st.counters["cpu_ms"] = benchmark::Counter(cpu / static_cast<double>(st.iterations()) * 1000);
  st.counters["cpu_over_floor"] = benchmark::Counter(cpu / floor);
  st.counters["threads"] =
      benchmark::Counter(static_cast<double>(std::min<std::size_t>(available_cores(), 4)));  // the reading one included
  st.counters["file_mb"] = benchmark::Counter(static_cast<double>(file.size()) / (1 << 20));
  st.counters["notebook_mb"] = benchmark::Counter(static_cast<double>(notebook_bytes) / (1 << 20));
  // The conversion's peak beyond what was resident before it, over the notebook it made.
  st.counters["peak_over_notebook"] =
      benchmark::Counter(static_cast<double>(peak) / static_cast<double>(std::max<std::size_t>(notebook_bytes, 1)));
}

// The import flow's blocking write: the notes of `batch` added to the
// notebook of `vault` and the vault written, as its notebook transaction
// does. The written vault and how many notes were new, or the failure's text.
struct ImportWritten {
  NotebookVault vault;
  std::uint64_t added = 0;
};
std::expected<ImportWritten, std::string> write_imported_notes(VaultWriter& writer, const desktop::VaultStore& store,
                                                               VaultRole role, const NotebookVault& vault,
                                                               const VaultKey& key, EvernoteBatch batch) {
  auto added = std::make_shared<std::uint64_t>(0);
  auto change = desktop::add_imported_notes_change(std::make_shared<EvernoteBatch>(std::move(batch)), added);
  auto written = desktop::write_notebook_change(writer, store, role, vault, key, change, {});
  if (!written) return std::unexpected(std::move(written.error().message));
  if (!*written) return std::unexpected(std::string("nothing was written"));
  return ImportWritten{std::move((*written)->vault), *added};
}

// The whole import as the import flow runs it: the export's file read and
// converted, then the flow's blocking step (write_imported_notes: the open
// vault's notebook, the new notes added and sanitised, sealed and written
// durably) through the one vault writer the program keeps. Its budget is
// twice the floor plus one vault save, timed apart in the same iteration:
// the next save of the resulting notebook through the same writer, as the
// save loop makes it.
void BM_WholeImport(benchmark::State& st) {
  const std::string& file = generated_export();
  bench::BenchFolder folder("quorin-evernote-bench");
  // The flow reads the export from its file.
  const fs::path export_path = folder.path() / "export.enex";
  std::ofstream(export_path, std::ios::binary) << file;
  const desktop::VaultStore store(platform::AppPaths(folder.path()), {}, {});
  const VaultKey key = *VaultKey::generate();
  const NotebookState empty;
  const NotebookVault vault = *NotebookVault::create(to_compact_json(empty).span(), key, kPhrase);
  VaultWriter writer;
  double figure = 0;
  double floor = 0;
  double save = 0;
  double convert = 0;
  double cpu = 0;
  for (auto _ : st) {
    const double cpu_start = process_cpu_seconds();
    auto start = Clock::now();
    auto batch = EvernoteImport::read_file(export_path);
    if (!batch) st.SkipWithError("conversion failed");
    convert += seconds_since(start);
    auto written = write_imported_notes(writer, store, VaultRole::Main, vault, key, std::move(*batch));
    if (!written || written->added != kNotes) st.SkipWithError("import write failed");
    const double import_time = seconds_since(start);
    cpu += process_cpu_seconds() - cpu_start;
    figure += import_time;

    start = Clock::now();
    auto notebook = writer.take_notebook(written->vault, key);
    auto sealed = notebook ? writer.seal(written->vault, key, *notebook) : std::unexpected(notebook.error());
    if (!sealed || !store.write_vault(store.path_for(VaultRole::Main), *sealed)) {
      st.SkipWithError("save failed");
    }
    save += seconds_since(start);
    notebook = std::unexpected(CoreError::other("dropped"));  // the notes freed before the floor runs

    start = Clock::now();
    if (!libxml_floor(file)) st.SkipWithError("libxml2 floor failed");
    floor += seconds_since(start);
    st.SetIterationTime(import_time);
  }
  bench::report(st, figure, floor);
  const auto per_iteration_ms = [&](double seconds) {
    return benchmark::Counter(seconds / static_cast<double>(st.iterations()) * 1000);
  };
  st.counters["read_convert_ms"] = per_iteration_ms(convert);
  st.counters["save_ms"] = per_iteration_ms(save);
  st.counters["cpu_ms"] = per_iteration_ms(cpu);
  // The import over its budget: at most 1 when it takes no more than twice
  // the floor plus one vault save.
  st.counters["over_budget"] = benchmark::Counter(figure / (2 * floor + save));
}

// One note whose markup holds an encrypted section of `attributes`
// attributes, written in reverse name order.
std::string encrypted_section_export(std::size_t attributes) {
  std::string out = "<en-export><note><title>t</title><content><![CDATA[<en-note><en-crypt";
  for (std::size_t i = attributes; i > 0; --i) out += " a" + std::to_string(i) + "=\"v\"";
  out += ">c2VjcmV0</en-crypt></en-note>]]></content></note></en-export>";
  return out;
}

void BM_EncryptedSectionAttributes(benchmark::State& st) {
  const auto attributes = static_cast<std::size_t>(st.range(0));
  const std::string file = encrypted_section_export(attributes);
  double total = 0;
  for (auto _ : st) {
    const auto start = Clock::now();
    auto batch = EvernoteImport::read_bytes(file);
    const double took = seconds_since(start);
    if (!batch || batch->notes.size() != 1 || batch->encrypted_notes != 1) st.SkipWithError("conversion failed");
    total += took;
    st.SetIterationTime(took);
  }
  const double per_run = total / static_cast<double>(st.iterations());
  st.counters["ns_per_attribute"] = benchmark::Counter(per_run * 1e9 / static_cast<double>(attributes));
  st.counters["file_mb"] = benchmark::Counter(static_cast<double>(file.size()) / (1 << 20));
}

// ---- the import's peak memory as a fresh process ----

constexpr std::string_view kImportPeakFlag = "--import-peak";

// Run as "--import-peak EXPORT FOLDER": imports the export as the import
// flow does (read and converted; written into a new empty vault through one
// vault writer, as the save loop's; the new notes handed to the page in
// batches, each serialised as the page receives it) and prints the peak of
// resident memory, what was resident before, the sealed notebook's size and
// the export's, or the failure.
int import_peak_child(const fs::path& export_path, const fs::path& folder) {
  const desktop::VaultStore store(platform::AppPaths(folder), {}, {});
  const VaultKey key = *VaultKey::generate();
  const NotebookState empty;
  const NotebookVault vault = *NotebookVault::create(to_compact_json(empty).span(), key, kPhrase);
  VaultWriter writer;
  const std::size_t baseline = current_rss_bytes();
  reset_peak_rss();
  auto batch = EvernoteImport::read_file(export_path);
  std::string outcome = "ok";
  std::size_t notebook = 0;
  if (!batch) {
    outcome = batch.error().message();
  } else if (auto written = write_imported_notes(writer, store, VaultRole::Main, vault, key, std::move(*batch));
             !written) {
    outcome = written.error();
  } else {
    notebook = written->vault.payload.size();
    // The hand-over to the page as the program makes it: each piece written
    // into one buffer, then into its event's text as the page's client
    // writes it, and dropped where the program sends it.
    desktop::ImportedNotesHandOver hand_over(written->added);
    core::SecretBytes piece;
    core::SecretBytes event;
    for (;;) {
      const auto step = hand_over.next(writer.kept_notebook(written->vault, key), piece);
      if (step == desktop::ImportedNotesHandOver::Step::Piece) {
        desktop::write_imported_notes_piece_event(hand_over.piece_index(), piece.view(), event);
        benchmark::DoNotOptimize(event.data());
      } else if (step != desktop::ImportedNotesHandOver::Step::Batch) {
        if (step == desktop::ImportedNotesHandOver::Step::Lost) outcome = "hand-over lost its notebook";
        break;
      }
    }
  }
  std::printf("peak %zu baseline %zu notebook %zu export %zu outcome %s\n", peak_rss_bytes(), baseline, notebook,
              static_cast<std::size_t>(fs::file_size(export_path)), outcome.c_str());
  return 0;
}

struct ImportPeak {
  double peak = 0;
  double baseline = 0;
  double notebook = 0;
  double export_size = 0;
  std::string outcome;
};

// Runs this program again as a fresh process importing `export_path`.
ImportPeak measure_import_peak(const fs::path& export_path, const fs::path& folder) {
  const std::string command = fs::read_symlink("/proc/self/exe").string() + " " + std::string(kImportPeakFlag) + " '" +
                              export_path.string() + "' '" + folder.string() + "'";
  ImportPeak result;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return result;
  char line[4096] = {};
  std::size_t peak = 0, baseline = 0, notebook = 0, export_size = 0;
  int end = 0;
  if (std::fgets(line, sizeof line, child) != nullptr &&
      std::sscanf(line, "peak %zu baseline %zu notebook %zu export %zu outcome %n", &peak, &baseline, &notebook,
                  &export_size, &end) == 4) {
    result = {static_cast<double>(peak), static_cast<double>(baseline), static_cast<double>(notebook),
              static_cast<double>(export_size), std::string(line + end)};
    while (!result.outcome.empty() && result.outcome.back() == '\n') result.outcome.pop_back();
  }
  ::pclose(child);
  return result;
}

// The whole import of the 10,000-note export as a fresh process: its peak
// beyond what the process held before, over the notebook it made.
void BM_ImportPeakFreshProcess(benchmark::State& st) {
  bench::BenchFolder folder("quorin-evernote-peak");
  const fs::path export_path = folder.path() / "export.enex";
  std::ofstream(export_path, std::ios::binary) << generated_export();
  ImportPeak measured;
  for (auto _ : st) {
    measured = measure_import_peak(export_path, folder.path());
    if (measured.outcome != "ok") st.SkipWithError(("import failed: " + measured.outcome).c_str());
  }
  const double mb = 1 << 20;
  st.counters["peak_mb"] = benchmark::Counter(measured.peak / mb);
  st.counters["baseline_mb"] = benchmark::Counter(measured.baseline / mb);
  st.counters["notebook_mb"] = benchmark::Counter(measured.notebook / mb);
  st.counters["export_mb"] = benchmark::Counter(measured.export_size / mb);
  st.counters["peak_over_notebook"] =
      benchmark::Counter((measured.peak - measured.baseline) / std::max(measured.notebook, 1.0));
}

// One note with one resource of `range(0)` MB: its peak as a fresh process
// over the export's size. Above what a vault holds it is refused by the
// output budget, early; below, it is imported.
void BM_LargeResourcePeakFreshProcess(benchmark::State& st) {
  bench::BenchFolder folder("quorin-evernote-resource");
  const fs::path export_path = folder.path() / "export.enex";
  {
    std::ofstream out(export_path, std::ios::binary);
    out << "<en-export><note><title>big</title><content><![CDATA[<en-note>file</en-note>]]></content>"
           "<resource><data encoding=\"base64\">\n";
    // Base64 of a repeating pattern, wrapped at 76 characters as exports do.
    std::vector<std::uint8_t> block(57 * 1024);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::string encoded = wrapped_base64(block);
    const auto bytes = static_cast<std::size_t>(st.range(0)) << 20;
    for (std::size_t written = 0; written < bytes; written += block.size()) out << encoded;
    out << "</data><mime>application/pdf</mime></resource></note></en-export>";
  }
  ImportPeak measured;
  for (auto _ : st) measured = measure_import_peak(export_path, folder.path());
  const double mb = 1 << 20;
  st.SetLabel(measured.outcome.substr(0, 60));
  st.counters["peak_mb"] = benchmark::Counter(measured.peak / mb);
  st.counters["export_mb"] = benchmark::Counter(measured.export_size / mb);
  st.counters["peak_over_export"] =
      benchmark::Counter((measured.peak - measured.baseline) / std::max(measured.export_size, 1.0));
}

BENCHMARK(BM_ReadAndConvert)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_WholeImport)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_EncryptedSectionAttributes)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK(BM_ImportPeakFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LargeResourcePeakFreshProcess)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace quorin::core::evernote

int main(int argc, char** argv) {
  quorin::desktop::keep_freed_memory_for_reuse();
  if (argc == 4 && std::string_view(argv[1]) == quorin::core::evernote::kImportPeakFlag) {
    return quorin::core::evernote::import_peak_child(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
