# Turns data/bip39-english.txt into a C++ constant table at build time, and
# refuses a list that is not the standard one: recovery phrases of existing
# vaults depend on every word and its position.
set(expected_sha256 "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda")
file(SHA256 "${INPUT}" actual_sha256)
if(NOT actual_sha256 STREQUAL expected_sha256)
  message(FATAL_ERROR "${INPUT}: SHA-256 ${actual_sha256} is not the standard BIP-39 English list")
endif()
file(STRINGS "${INPUT}" words)
list(LENGTH words count)
if(NOT count EQUAL 2048)
  message(FATAL_ERROR "${INPUT}: ${count} words, expected 2048")
endif()
set(body "")
foreach(word IN LISTS words)
  string(APPEND body "    \"${word}\",\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from data/bip39-english.txt by cmake/embed_wordlist.cmake.
#include \"core/bip39_wordlist.hpp\"

namespace quorin::core::bip39_wordlist {

const std::array<std::string_view, kWordCount> kWords = {
${body}};

}  // namespace quorin::core::bip39_wordlist
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
