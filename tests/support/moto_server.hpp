// A real S3 implementation for tests: Python's moto server on 127.0.0.1 and a
// free port that it binds itself, with request authentication on, so a
// request whose signature or key is wrong is refused as S3 would refuse it.
// `launcher` is a Python file that starts moto's server with its arguments
// (tests/moto/moto_s3_server.py, which has moto check signatures over the
// request URI as sent).
//
// Start-up: moto starts with authentication off; an IAM user with an access
// key and an allow-all policy is created (IAM requests signed by our own
// signer, which moto needs to route them), then moto is told to authenticate
// every later request. The server is stopped when the value goes away.
// One owner; the S3 requests themselves may come from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.hpp"
#include "core/s3/default_s3_transport.hpp"
#include "core/s3/s3_xml.hpp"
#include "core/s3/sigv4.hpp"
#include "core/sync/sync_settings.hpp"
#include "support/child_process.hpp"

namespace quorin::testing {

class MotoServer {
 public:
  static constexpr const char* kRegion = "us-east-1";

  explicit MotoServer(const std::string& launcher)
      : log_path_(std::filesystem::temp_directory_path() / ("quorin-moto-" + std::to_string(::getpid()) + ".log")) {
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"python3", launcher, "-H", "127.0.0.1", "-p", "0"},
        std::vector<std::string>{"INITIAL_NO_AUTH_ACTION_COUNT=inf", "PYTHONDONTWRITEBYTECODE=1"}, log_path_.string());
    ready_ = start() && create_user() && require_authentication();
  }

  ~MotoServer() {
    process_.reset();
    std::error_code ignored;
    if (ready_) std::filesystem::remove(log_path_, ignored);
  }

  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] const std::string& access_key_id() const { return access_key_id_; }
  [[nodiscard]] const std::string& secret_access_key() const { return secret_access_key_; }

  // Path-style settings for `bucket` with this server's credentials.
  [[nodiscard]] core::sync::S3SyncConfig config(const std::string& bucket, const std::string& prefix = "") const {
    core::sync::S3SyncConfig config;
    config.endpoint = endpoint();
    config.region = kRegion;
    config.bucket = bucket;
    config.prefix = prefix;
    config.path_style = true;
    config.access_key_id = access_key_id_;
    return config;
  }

  // Creates a bucket; false when the server refuses.
  bool create_bucket(const std::string& bucket) {
    auto response = send_signed("PUT", "/" + bucket, std::nullopt, "s3", {}, "");
    return response && response->status == 200;
  }
  // An object's bytes as stored, or none; and storing bytes under a key,
  // replacing what is there (as a person or a faulty disk might).
  std::optional<std::string> object(const std::string& bucket, const std::string& key) {
    auto response = send_signed("GET", "/" + bucket + "/" + key, std::nullopt, "s3", {}, "");
    if (!response || response->status != 200) return std::nullopt;
    return std::string(response->body.begin(), response->body.end());
  }
  // The keys the bucket holds (one listing: the tests' buckets hold far
  // fewer than a page of 1000); empty when the listing fails.
  std::vector<std::string> keys(const std::string& bucket) {
    std::vector<std::string> found;
    auto response = send_signed("GET", "/" + bucket, std::string("list-type=2"), "s3", {}, "");
    if (!response || response->status != 200) return found;
    const std::string body(response->body.begin(), response->body.end());
    for (auto at = body.find("<Key>"); at != std::string::npos; at = body.find("<Key>", at)) {
      at += 5;
      found.push_back(body.substr(at, body.find("</Key>", at) - at));
    }
    return found;
  }
  bool send_delete(const std::string& bucket, const std::string& key) {
    auto response = send_signed("DELETE", "/" + bucket + "/" + key, std::nullopt, "s3", {}, "");
    return response && response->status == 204;
  }
  bool put_object(const std::string& bucket, const std::string& key, const std::string& bytes) {
    auto response = send_signed("PUT", "/" + bucket + "/" + key, std::nullopt, "s3", {}, bytes);
    return response && response->status == 200;
  }

 private:
  bool fail(std::string text) {
    failure_ = std::move(text);
    return false;
  }

  bool start() {
    if (!process_->started()) return fail("python3 could not be started");
    // Python loading moto takes a few seconds, and minutes on a loaded machine.
    // Given port 0 the server binds one of the kernel's choice and names it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    std::optional<std::uint16_t> port;
    while (!(port = announced_port(log_path_, "listening "))) {
      if (!process_->running()) return fail("moto server exited; see " + log_path_.string());
      if (std::chrono::steady_clock::now() > deadline) return fail("moto server did not start within 300 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    port_ = *port;
    return true;
  }

  core::CoreResult<core::s3::S3HttpResponse> send_signed(const std::string& method, const std::string& path,
                                                         std::optional<std::string> query, const char* service,
                                                         core::s3::HeaderMap headers, const std::string& body) {
    core::s3::S3HttpRequest request;
    request.method = method;
    request.url = core::s3::S3Url{"http", "127.0.0.1", port_, path, std::move(query)};
    request.body = core::to_bytes(body);
    const core::s3::S3Credentials credentials(
        access_key_id_.empty() ? "AKIASETUP" : access_key_id_,
        core::SecretString(secret_access_key_.empty() ? "setup" : secret_access_key_));
    request.headers = core::s3::S3SigV4::sign(method, request.url, kRegion, service, credentials, headers, request.body,
                                              std::chrono::system_clock::now());
    return transport_.perform(request);
  }

  core::CoreResult<core::s3::S3HttpResponse> iam(const std::string& form) {
    return send_signed("POST", "/", std::nullopt, "iam", {{"Content-Type", "application/x-www-form-urlencoded"}},
                       form + "&Version=2010-05-08");
  }

  bool create_user() {
    const std::string user = "quorin-tests";
    auto created = iam("Action=CreateUser&UserName=" + user);
    if (!created || created->status != 200) return fail_request("CreateUser", created);
    auto key = iam("Action=CreateAccessKey&UserName=" + user);
    if (!key || key->status != 200) return fail_request("CreateAccessKey", key);
    access_key_id_ = core::s3::xml_text(key->body, "AccessKeyId").value_or("");
    secret_access_key_ = core::s3::xml_text(key->body, "SecretAccessKey").value_or("");
    if (access_key_id_.empty() || secret_access_key_.empty()) return fail("no access key in moto's answer");
    // {"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]}
    const std::string policy =
        "%7B%22Version%22%3A%222012-10-17%22%2C%22Statement%22%3A%5B%7B%22Effect%22%3A%22Allow%22%2C%22Action%22%3A%22"
        "%2A%22%2C%22Resource%22%3A%22%2A%22%7D%5D%7D";
    auto put_policy = iam("Action=PutUserPolicy&UserName=" + user + "&PolicyName=all&PolicyDocument=" + policy);
    if (!put_policy || put_policy->status != 200) return fail_request("PutUserPolicy", put_policy);
    return true;
  }

  bool require_authentication() {
    core::s3::S3HttpRequest request;
    request.method = "POST";
    request.url = core::s3::S3Url{"http", "127.0.0.1", port_, "/moto-api/reset-auth", std::nullopt};
    request.headers = {{"Content-Type", "text/plain"}};
    request.body = core::to_bytes("0");
    auto response = transport_.perform(request);
    if (!response || response->status != 200) return fail_request("reset-auth", response);
    return true;
  }

  bool fail_request(const char* what, const core::CoreResult<core::s3::S3HttpResponse>& response) {
    return fail(std::string(what) + " failed: " +
                (response ? std::to_string(response->status) + " " + std::string(core::as_text(response->body))
                          : response.error().debug()));
  }

  std::uint16_t port_ = 0;
  std::filesystem::path log_path_;
  std::unique_ptr<ChildProcess> process_;
  core::s3::DefaultS3Transport transport_{
      core::s3::S3TransportTimeouts{std::chrono::seconds(30), std::chrono::seconds(30)}};
  std::string access_key_id_;
  std::string secret_access_key_;
  std::string failure_;
  bool ready_ = false;
};

}  // namespace quorin::testing
