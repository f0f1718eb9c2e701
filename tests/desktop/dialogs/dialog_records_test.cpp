/*
 * Checks dialog records against literal text in both directions. Requests, cards and sensitive
 * views go through to_compact_json and are compared as whole strings, so key order, null handling,
 * number formatting and escaping all count. Responses take the opposite path: a JSON text is
 * parsed, handed to read_dialog_response, and either the answer's diagnostic form or the exact
 * error text is compared. Separate tests then read typed texts directly, because the diagnostic
 * form hides them. The cases sit in tables, and the tests share no state.
 */
#include "desktop/dialogs/dialog_records.hpp"

#include <gtest/gtest.h>

namespace quorin::desktop {
namespace dialog_records_test {
namespace {

using core::SecretString;
using core::sync::S3SyncConfig;

// Returns an owned string, built while the temporary from to_compact_json is still alive, so no
// caller holds a view into a record's text after that text is gone.
template <typename Record>
std::string json(const Record& record) {
  return std::string(to_compact_json(record).view());
}

// Leaves the soft quota and the notify URL unset. The configureS3 case relies on this: its
// expected initialConfig has neither key, while the empty region must still appear as "". Setting
// another field here changes that expected text too.
S3SyncConfig sample_config() {
  S3SyncConfig config;
  config.endpoint = "https://s3.example.com";
  config.region = "";
  config.bucket = "b";
  config.prefix = "p/";
  config.path_style = true;
  config.access_key_id = "AK";
  return config;
}

// Compares whole strings, so a renamed, reordered or dropped key fails. An absent optional of a
// request keeps its key and is written as null, as with statusMessage or errorMessage, so the
// receiving side finds the same keys each time.
TEST(DialogRequestTest, WritesEveryKindWithAllItsKeys) {
  // The last value is the unset measurement time. The expected usage object has no measuredAt key
  // at all, unlike the unset invalidUrl of the next record, which is written as null.
  UsageViewDto usage{"1 KB used", "Notes & metadata: 1 KB", "", 0.5, "ok", std::nullopt};
  InstantSyncViewDto instant{true, "", "wss://relay.example", std::nullopt, "Connected"};
  struct Case {
    DialogRequest request;
    const char* expected;
  };
  // The inner braces build a DialogRequest from one alternative. Several kinds appear twice to
  // cover both the filled and the empty form, such as vaultIds [] and ["A","B"]. The expected
  // texts are raw literals, so a backslash in them is a real character of the JSON: the quote and
  // line feed of the recovery entry must come out escaped, while the slash in "Sub/line" and the
  // "Ü" in "Über" stay as they are.
  const Case kCases[] = {
      {{DialogRequest::SetupVault{true}}, R"({"kind":"setupVault","hasLegacyNotes":true})"},
      {{DialogRequest::Login{true, false}}, R"({"kind":"login","biometricAvailable":true,"isMacos":false})"},
      {{DialogRequest::SetupMainPin{false}}, R"({"kind":"setupMainPin","isLegacyUpgrade":false})"},
      {{DialogRequest::SetupDecoyVault{}}, R"({"kind":"setupDecoyVault"})"},
      {{DialogRequest::SetupBiometricTarget{true, false}},
       R"({"kind":"setupBiometricTarget","hasDecoy":true,"isMacos":false})"},
      {{DialogRequest::RecoveryEntry{"Title \"x\"", "Sub/line\n", "Unlock", true}},
       R"({"kind":"recoveryEntry","title":"Title \"x\"","subtitle":"Sub/line\n","actionTitle":"Unlock","verifyOnly":true})"},
      {{DialogRequest::SyncSettingsOverview{true, "b", "p", "https://e", std::nullopt, std::nullopt, std::nullopt}},
       R"({"kind":"syncSettingsOverview","isS3":true,"bucket":"b","prefix":"p","endpoint":"https://e","statusMessage":null,"usage":null,"instantSync":null})"},
      {{DialogRequest::SyncSettingsOverview{false, "", "", "", "Synced", usage, instant}},
       R"({"kind":"syncSettingsOverview","isS3":false,"bucket":"","prefix":"","endpoint":"","statusMessage":"Synced",)"
       R"("usage":{"title":"1 KB used","breakdown":"Notes & metadata: 1 KB","warning":"","fraction":0.5,"severity":"ok"},)"
       R"("instantSync":{"enabled":true,"customUrl":"","defaultUrl":"wss://relay.example","invalidUrl":null,"statusText":"Connected"}})"},
      {{DialogRequest::ConfirmDisconnectSync{false}}, R"({"kind":"confirmDisconnectSync","isMacos":false})"},
      {{DialogRequest::JoinSyncChoice{}}, R"({"kind":"joinSyncChoice"})"},
      {{DialogRequest::ConfigureS3{std::nullopt, false}},
       R"({"kind":"configureS3","initialConfig":null,"hasSavedSecret":false})"},
      {{DialogRequest::ConfigureS3{sample_config(), true}},
       R"({"kind":"configureS3","initialConfig":{"endpoint":"https://s3.example.com","region":"","bucket":"b","prefix":"p/","pathStyle":true,"accessKeyId":"AK"},"hasSavedSecret":true})"},
      {{DialogRequest::ChooseVaultId{{}}}, R"({"kind":"chooseVaultId","vaultIds":[]})"},
      {{DialogRequest::ChooseVaultId{{"A", "B"}}}, R"({"kind":"chooseVaultId","vaultIds":["A","B"]})"},
      {{DialogRequest::ImportPairingQr{true}}, R"({"kind":"importPairingQr","cameraAvailable":true})"},
      {{DialogRequest::EnterPairingPin{std::nullopt}}, R"({"kind":"enterPairingPin","errorMessage":null})"},
      {{DialogRequest::EnterPairingPin{"Wrong PIN"}}, R"({"kind":"enterPairingPin","errorMessage":"Wrong PIN"})"},
      {{DialogRequest::ConfirmReplaceVault{true, "AB12", "CD34", false, true, false}},
       R"({"kind":"confirmReplaceVault","restoringPrevious":true,"openFingerprint":"AB12","incomingFingerprint":"CD34","hasPreviousVault":false,"keepsSync":true,"hadSync":false})"},
      {{DialogRequest::SyncDetachedNotice{}}, R"({"kind":"syncDetachedNotice"})"},
      {{DialogRequest::Notice{"Note", "Über", true}},
       R"({"kind":"notice","title":"Note","message":"Über","isError":true})"},
  };
  // The kind name is added to a failure message because the rows have no names of their own.
  for (const auto& c : kCases) {
    EXPECT_EQ(json(c.request), c.expected) << kind_name(c.request);
  }
}

TEST(DialogRequestTest, EmitPayloadCarriesTheIdFirst) {
  // The id is 2^64 - 1, the largest unsigned 64-bit value. Written through a signed type it would
  // come out as -1, and through a double it would lose its last digits.
  DialogEmitPayload payload{18446744073709551615ULL, {DialogRequest::JoinSyncChoice{}}};
  EXPECT_EQ(json(payload), R"({"id":18446744073709551615,"request":{"kind":"joinSyncChoice"}})");
  EXPECT_EQ(json(CameraFramePayload{"data:image/jpeg;base64,AAAA"}), R"({"dataUrl":"data:image/jpeg;base64,AAAA"})");
}

// The fraction key stays and turns to null when there is no value, whereas measuredAt appears only
// when it is set.
TEST(DialogCardsTest, WriteFractionsAsNumbersOrNull) {
  struct Case {
    std::optional<double> fraction;
    std::optional<std::int64_t> measured_at;
    const char* expected;
  };
  // Whole fractions must keep their decimal point, so 0.0 is not shortened to 0, and 0.955 must
  // print with just those digits although a double cannot hold it exactly. The last row adds a
  // time too large for 32 bits.
  const Case kCases[] = {
      {std::nullopt, std::nullopt, R"({"title":"t","breakdown":"b","warning":"w","fraction":null,"severity":"none"})"},
      {0.0, std::nullopt, R"({"title":"t","breakdown":"b","warning":"w","fraction":0.0,"severity":"none"})"},
      {1.0, std::nullopt, R"({"title":"t","breakdown":"b","warning":"w","fraction":1.0,"severity":"none"})"},
      {0.955, std::nullopt, R"({"title":"t","breakdown":"b","warning":"w","fraction":0.955,"severity":"none"})"},
      {0.5, 1700000000000,
       R"({"title":"t","breakdown":"b","warning":"w","fraction":0.5,"severity":"none","measuredAt":1700000000000})"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(json(UsageViewDto{"t", "b", "w", c.fraction, "none", c.measured_at}), c.expected);
  }
  // The same URL stands in customUrl and invalidUrl here: a rejected custom URL is reported beside
  // the entered one and does not replace it.
  EXPECT_EQ(
      json(InstantSyncViewDto{false, "wss://mine", "wss://default", "wss://mine", "Off"}),
      R"({"enabled":false,"customUrl":"wss://mine","defaultUrl":"wss://default","invalidUrl":"wss://mine","statusText":"Off"})");
}

// Takes C strings and builds each secret in place. A list of SecretString would have to be copied
// element by element, since the elements of an initializer_list are const.
std::vector<SecretString> words(std::initializer_list<const char*> list) {
  std::vector<SecretString> out;
  for (const char* word : list) out.emplace_back(word);
  return out;
}

// Each kind has its own key order, and the comparison covers the full text. Unlike the diagnostic
// form of a response, this JSON must carry the secrets in the clear, because it is what the window
// displays.
TEST(SensitiveSessionViewTest, WritesEachKindInItsOwnKeyOrder) {
  SensitiveSessionView save{SensitiveSessionView::SaveRecovery{
      words({"abandon", "ability"}), "F1", SecretString("data:image/png;base64,QQ=="), {3, 17}}};
  EXPECT_EQ(
      json(save),
      R"({"kind":"saveRecovery","words":["abandon","ability"],"fingerprint":"F1","qrDataUrl":"data:image/png;base64,QQ==","spotPositions":[3,17]})");

  // A legacy key has a code and no words. Both keys are written either way, with null for the
  // missing one, and the next case is the mirror image.
  SensitiveSessionView reveal_legacy{
      SensitiveSessionView::RevealRecovery{std::nullopt, SecretString("ABCDEF"), "F2", std::nullopt, 60}};
  EXPECT_EQ(
      json(reveal_legacy),
      R"({"kind":"revealRecovery","words":null,"legacyCode":"ABCDEF","fingerprint":"F2","qrDataUrl":null,"autoHideSeconds":60})");

  // 4294967295 is the largest unsigned 32-bit value, so a writer that went through a signed 32-bit
  // type would print a negative number here.
  SensitiveSessionView reveal_words{
      SensitiveSessionView::RevealRecovery{words({"zoo"}), std::nullopt, "F3", SecretString("q"), 4294967295U}};
  EXPECT_EQ(
      json(reveal_words),
      R"({"kind":"revealRecovery","words":["zoo"],"legacyCode":null,"fingerprint":"F3","qrDataUrl":"q","autoHideSeconds":4294967295})");

  SensitiveSessionView pairing{
      SensitiveSessionView::PairingQr{true, SecretString("q"), SecretString("1234 5678"), 120, "Camera busy"}};
  EXPECT_EQ(
      json(pairing),
      R"({"kind":"pairingQr","isFullMode":true,"qrDataUrl":"q","formattedPin":"1234 5678","autoHideSeconds":120,"errorMessage":"Camera busy"})");

  // A default-constructed pairing view must already be well defined: false and 0 for the plain
  // values, null for the three optional ones.
  SensitiveSessionView pairing_empty{SensitiveSessionView::PairingQr{}};
  EXPECT_EQ(
      json(pairing_empty),
      R"({"kind":"pairingQr","isFullMode":false,"qrDataUrl":null,"formattedPin":null,"autoHideSeconds":0,"errorMessage":null})");
}

// Covers accepted and refused input in one table. The error texts are compared in full, so their
// wording, the order of the listed variants and the backquotes are part of what is fixed here.
TEST(DialogResponseTest, ReadsAnswersOrNamesTheFault) {
  struct Case {
    const char* input;
    const char* debug;  // diagnostic form of the answer, or nullptr when refused
    // Compared only when debug is nullptr; the accepted rows leave it empty.
    const char* error;
  };
  // In object form the tag may stand at any place and surplus keys are ignored, even ones of the
  // wrong type for another kind. In array form the first element is the tag and the rest are
  // fields by position. Lengths in errors leave the tag out: ["confirmed"] reports 0 and
  // ["confirmed",true,true] reports 2. Only "cancelled" tolerates extra elements. Tags and targets
  // are case-sensitive, and no value is converted, so 1 and "true" are both refused as booleans.
  const Case kCases[] = {
      {R"({"kind":"cancelled"})", "Cancelled", ""},
      {R"({"kind":"cancelled","confirmed":"x","value":5})", "Cancelled", ""},
      {R"({"confirmed":true,"kind":"confirmed"})", "Confirmed { confirmed: true }", ""},
      {R"({"kind":"choice","action":"createVault","extra":[1]})", "Choice { action: \"createVault\" }", ""},
      {R"({"kind":"text","value":"123456"})", "Text { value: <redacted> }", ""},
      {R"({"kind":"biometricConfig","target":"decoy","allowPasswordFallback":false})",
       "BiometricConfig { target: Decoy, allow_password_fallback: false }", ""},
      {R"({"kind":"s3Configured","typedSecret":"s3cr3t","config":{"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k","notifyUrl":"off"}})",
       "S3Configured { config: S3SyncConfig { endpoint: \"e\", region: \"r\", bucket: \"b\", prefix: \"\", "
       "path_style: false, access_key_id: \"k\", soft_quota_bytes: None, notify_url: Some(\"off\") }, "
       "typed_secret: <redacted> }",
       ""},
      {R"({"kind":"s3Configured","typedSecret":"","config":["e","r","b","p",true,"k",5]})",
       "S3Configured { config: S3SyncConfig { endpoint: \"e\", region: \"r\", bucket: \"b\", prefix: \"p\", "
       "path_style: true, access_key_id: \"k\", soft_quota_bytes: Some(5), notify_url: None }, "
       "typed_secret: <redacted> }",
       ""},
      // As the bucket form sends it: a limit at the edge of the byte count, no relay setting yet.
      {R"({"kind":"s3Configured","config":{"endpoint":"e","region":"auto","bucket":"b","prefix":"","pathStyle":true,"accessKeyId":"k","softQuotaBytes":9223372036000000000,"notifyUrl":null},"typedSecret":""})",
       "S3Configured { config: S3SyncConfig { endpoint: \"e\", region: \"auto\", bucket: \"b\", prefix: \"\", "
       "path_style: true, access_key_id: \"k\", soft_quota_bytes: Some(9223372036000000000), notify_url: None }, "
       "typed_secret: <redacted> }",
       ""},
      // Array form.
      {R"(["cancelled"])", "Cancelled", ""},
      {R"(["cancelled",1,2])", "Cancelled", ""},
      {R"(["confirmed",false])", "Confirmed { confirmed: false }", ""},
      {R"(["choice","a\"b"])", "Choice { action: \"a\\\"b\" }", ""},
      {R"(["biometricConfig","main",true])", "BiometricConfig { target: Main, allow_password_fallback: true }", ""},
      // Refused.
      {"null", nullptr, "invalid type: null, expected internally tagged enum DialogResponse"},
      {"true", nullptr, "invalid type: boolean `true`, expected internally tagged enum DialogResponse"},
      {"7", nullptr, "invalid type: integer `7`, expected internally tagged enum DialogResponse"},
      {R"("cancelled")", nullptr, "invalid type: string \"cancelled\", expected internally tagged enum DialogResponse"},
      {"{}", nullptr, "missing field `kind`"},
      {R"({"action":"x"})", nullptr, "missing field `kind`"},
      {"[]", nullptr, "missing field `kind`"},
      {R"({"kind":5})", nullptr, "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":null})", nullptr, "invalid type: null, expected variant identifier"},
      {R"([5])", nullptr, "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":"Cancelled"})", nullptr,
       "unknown variant `Cancelled`, expected one of `cancelled`, `confirmed`, `choice`, `text`, `biometricConfig`, "
       "`s3Configured`"},
      {R"({"kind":"biometricconfig","target":"main","allowPasswordFallback":true})", nullptr,
       "unknown variant `biometricconfig`, expected one of `cancelled`, `confirmed`, `choice`, `text`, "
       "`biometricConfig`, `s3Configured`"},
      {R"({"kind":"choice"})", nullptr, "missing field `action`"},
      {R"({"kind":"choice","action":3})", nullptr, "invalid type: integer `3`, expected a string"},
      {R"({"kind":"confirmed","confirmed":"true"})", nullptr, "invalid type: string \"true\", expected a boolean"},
      {R"({"kind":"confirmed","confirmed":1})", nullptr, "invalid type: integer `1`, expected a boolean"},
      {R"({"kind":"text","value":null})", nullptr, "invalid type: null, expected a string"},
      {R"({"kind":"biometricConfig","target":"main"})", nullptr, "missing field `allowPasswordFallback`"},
      {R"({"kind":"biometricConfig","target":"Main","allowPasswordFallback":true})", nullptr,
       "unknown variant `Main`, expected one of `none`, `main`, `decoy`"},
      {R"({"kind":"biometricConfig","target":2,"allowPasswordFallback":true})", nullptr,
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"kind":"s3Configured","config":{"endpoint":"e"},"typedSecret":"s"})", nullptr, "missing field `region`"},
      {R"({"kind":"s3Configured","config":{"endpoint":"e","region":"r","bucket":"b","prefix":"","pathStyle":false,"accessKeyId":"k"}})",
       nullptr, "missing field `typedSecret`"},
      {R"({"kind":"s3Configured","config":null,"typedSecret":"s"})", nullptr,
       "invalid type: null, expected struct S3SyncConfig"},
      {R"(["confirmed"])", nullptr,
       "invalid length 0, expected struct variant DialogResponse::Confirmed with 1 element"},
      {R"(["confirmed",true,true])", nullptr,
       "invalid length 2, expected struct variant DialogResponse::Confirmed with 1 element"},
      {R"(["s3Configured",["e","r","b","p",true,"k"]])", nullptr,
       "invalid length 1, expected struct variant DialogResponse::S3Configured with 2 elements"},
      {R"(["s3Configured",["e","r","b","p",true,"k"],"s","extra"])", nullptr,
       "invalid length 3, expected struct variant DialogResponse::S3Configured with 2 elements"},
      {R"(["biometricConfig",true,"main"])", nullptr, "invalid type: boolean `true`, expected variant identifier"},
  };
  for (const auto& c : kCases) {
    // Each input is valid JSON, since parse throws on a syntax error. The refusals in the table
    // therefore come from read_dialog_response.
    auto response = read_dialog_response(nlohmann::json::parse(c.input));
    // A null debug pointer marks a row that must be refused.
    if (c.debug) {
      // The check has to be fatal, as the next line dereferences the response. The streamed
      // message is evaluated only on failure, so error() is not called on a response that holds an
      // answer.
      ASSERT_TRUE(response) << c.input << ": " << response.error();
      EXPECT_EQ(debug_text(*response), c.debug) << c.input;
    } else {
      // Here the message may dereference the response, because it is built only if an answer was
      // read after all.
      ASSERT_FALSE(response) << c.input << " read as " << debug_text(*response);
      EXPECT_EQ(response.error(), c.error) << c.input;
    }
  }
}

// Complements the redacted rows of the table above: those would pass even if the reader mangled a
// typed text, so the stored values are read directly here.
TEST(DialogResponseTest, KeepsTypedTextsWhereTheCallerCanReadThem) {
  auto text = read_dialog_response(nlohmann::json::parse(R"(["text","correct horse"])"));
  ASSERT_TRUE(text) << text.error();
  // Checked first because std::get throws on the wrong alternative, which would hide the reason
  // for the failure.
  ASSERT_TRUE(std::holds_alternative<DialogResponse::Text>(text->kind));
  EXPECT_EQ(std::get<DialogResponse::Text>(text->kind).value.view(), "correct horse");
  EXPECT_EQ(kind_name(*text), "text");

  // Spaces and slashes surround several values on purpose. The reader must hand them on unchanged,
  // so any trimming or tidying of a prefix is left to its caller.
  auto s3 = read_dialog_response(nlohmann::json::parse(
      R"({"kind":"s3Configured","typedSecret":" wJalr/K7 ","config":{"endpoint":" e ","region":"r","bucket":"b","prefix":"/p/","pathStyle":true,"accessKeyId":"k","softQuotaBytes":10}})"));
  ASSERT_TRUE(s3) << s3.error();
  // A reference into s3, valid only as long as that result lives. Another kind would make std::get
  // throw, which fails the test.
  const auto& configured = std::get<DialogResponse::S3Configured>(s3->kind);
  EXPECT_EQ(configured.typed_secret.view(), " wJalr/K7 ");  // as typed, not trimmed
  EXPECT_EQ(configured.config.endpoint, " e ");
  EXPECT_EQ(configured.config.prefix, "/p/");
  EXPECT_EQ(configured.config.soft_quota_bytes, std::optional<std::int64_t>(10));
}

// Looks for the secret anywhere in the text, so it also fails if a value leaks outside its own
// field.
TEST(DialogResponseTest, DiagnosticTextEscapesAndNeverShowsSecrets) {
  DialogResponse text{DialogResponse::Text{SecretString("1234")}};
  EXPECT_EQ(debug_text(text).find("1234"), std::string::npos);
  DialogResponse configured{DialogResponse::S3Configured{sample_config(), SecretString("topsecret")}};
  EXPECT_EQ(debug_text(configured).find("topsecret"), std::string::npos);
  DialogResponse choice{DialogResponse::Choice{"a\\b\n\x01"}};
  EXPECT_EQ(debug_text(choice), "Choice { action: \"a\\\\b\\n\\u{1}\" }");
}

}  // namespace
}  // namespace dialog_records_test
}  // namespace quorin::desktop
