/*
 * Runs the HTTP client against a server on the loopback interface and checks what a caller gets
 * back: a response, or an error with a failure kind. A test first registers paths on a
 * LoopbackServer, then sends requests through a Client, and some tests read the server's recorded
 * requests to see what was really sent. Callbacks for the head, the body pieces, redirects and
 * cancelling are set per request, while time-outs and hub rules belong to the client. A few tests
 * need no network and check the functions that classify hosts, read no-proxy lists and shorten
 * addresses.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include "net/address_scope.h"

#include <atomic>
#include <thread>

#include "support/files.h"
#include "support/loopback_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zorvane::net {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Reply;
using testing::Resource;

// Repeats the alphabet so that content depends on position: byte 100 is 'w', since 100 % 26 is 22.
// A range taken from the wrong offset therefore differs, unless it is off by a multiple of 26.
std::string bytes(std::size_t n) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

TEST(HttpClient, GetHeadAndPostAgainstTheLoopbackServer) {
  LoopbackServer server;
  const std::string body = bytes(300000);
  server.serve("/f.bin", {.body = body, .etag = "\"v1\""});
  server.handle("POST", "/chat", [](const testing::RecordedRequest& r) {
    return Reply{.status = 201, .body = "echo:" + r.body};
  });
  Client client({.user_agent = "Zorvane-Test/1"});

  auto got = client.send({.url = server.url("/f.bin")});
  // ASSERT ends the test here on failure, before the lines below dereference a result that holds
  // no response.
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, body);
  EXPECT_EQ(got->content_length, body.size());
  EXPECT_EQ(got->header("etag"), "\"v1\"");
  EXPECT_EQ(got->final_url, server.url("/f.bin"));

  auto head = client.send({.method = "HEAD", .url = server.url("/f.bin")});
  ASSERT_TRUE(head) << head.error().message;
  // The length is the one a GET would announce, although no body follows.
  EXPECT_EQ(head->content_length, body.size());
  EXPECT_TRUE(head->body.empty());

  auto post = client.send({.method = "POST", .url = server.url("/chat"), .body = R"({"q":1})"});
  ASSERT_TRUE(post) << post.error().message;
  EXPECT_EQ(post->status, 201);
  EXPECT_EQ(post->body, R"(echo:{"q":1})");

  auto missing = client.send({.url = server.url("/nothing")});
  // An error status is still a response: the result holds a value, and the caller must look at the
  // status.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  auto seen = server.requests();
  // Requests are recorded in the order sent, so 0 is the GET, 1 the HEAD, 2 the POST and 3 the
  // missing path.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Zorvane-Test/1");
  EXPECT_EQ(seen[1].method, "HEAD");
  // The request above set no content type, so this value is the client's own default for a body.
  EXPECT_EQ(seen[2].header("content-type"), "application/json");
  // With an Expect header the client could wait for an interim answer before it sends the body.
  EXPECT_FALSE(seen[2].has_header("expect"));
}

TEST(HttpClient, ByteRangesAndServersThatIgnoreThem) {
  LoopbackServer server;
  const std::string body = bytes(5000);
  server.serve("/r", {.body = body});
  server.serve("/plain", {.body = body, .ignore_ranges = true});
  Client client;

  struct Case {
    std::string path;
    // Both ends are inclusive, so {100, 199} is 100 bytes. Without an end the range runs to the
    // last byte: from 4990 of 5000 that is 10 bytes.
    ByteRange range;
    long status;
    std::string content_range;
    std::string body;
  } cases[] = {
      {"/r", {0, 0}, 206, "bytes 0-0/5000", body.substr(0, 1)},
      {"/r", {4990, std::nullopt}, 206, "bytes 4990-4999/5000", body.substr(4990)},
      {"/r", {100, 199}, 206, "bytes 100-199/5000", body.substr(100, 100)},
      {"/r", {5000, std::nullopt}, 416, "bytes */5000", ""},
      {"/plain", {100, 199}, 200, "", body},
  };
  // Offset 5000 is one past the last byte, hence 416. A server that ignores ranges answers 200
  // with the whole body, so a caller must check for 206 before it treats the body as a slice.
  for (const auto& c : cases) {
    auto got = client.send({.url = server.url(c.path), .range = c.range});
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->status, c.status) << c.path << " " << c.range.first;
    EXPECT_EQ(got->header("Content-Range").value_or(""), c.content_range);
    EXPECT_EQ(got->body, c.body);
  }
  // Index 2 is the third case, the one with both ends given.
  EXPECT_EQ(server.requests()[2].header("Range"), "bytes=100-199");
}

TEST(HttpClient, TokenHeadersStayOnTheOriginalHost) {
  LoopbackServer server;
  server.serve("/file", {.body = "content"});
  server.redirect("/same", server.url("/file"));
  // This address reaches the same server under another host, so both hops appear in one list of
  // recorded requests.
  server.redirect("/other", server.other_host_url() + "/file?sig=secret");
  server.redirect("/relative", "/file", 307);
  Client client;

  struct Case {
    std::string path;
    bool token_at_target;
    std::string final_url;
  } cases[] = {
      {"/same", true, server.url("/file")},
      {"/relative", true, server.url("/file")},
      {"/other", false, server.other_host_url() + "/file?sig=secret"},
  };
  for (const auto& c : cases) {
    // Clearing first makes index 0 the redirecting request and index 1 the request to the target
    // in every round.
    server.clear_requests();
    std::vector<std::string> hops;
    Request req{.url = server.url(c.path)};
    // The third field marks a header as a token, which is dropped when a redirect leads to another
    // host. X-Plain has no such mark and goes along everywhere.
    req.headers = {{"Authorization", "Bearer tok", true}, {"X-Plain", "kept"}};
    // The callback gets the resolved address, not the raw Location: for "/relative" the server
    // sends "/file", and the full URL arrives here. Returning true lets the client follow it.
    req.on_redirect = [&](const std::string& next) {
      hops.push_back(next);
      return true;
    };
    auto got = client.send(req);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->body, "content");
    EXPECT_EQ(got->final_url, c.final_url);
    EXPECT_EQ(got->redirects, 1);
    EXPECT_EQ(hops, std::vector<std::string>{c.final_url});
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[1].has_header("Authorization"), c.token_at_target) << c.path;
    EXPECT_EQ(seen[1].header("X-Plain"), "kept");
  }

  // A redirect the caller refuses is the answer; a loop ends with an error.
  auto refused =
      client.send({.url = server.url("/same"), .on_redirect = [](auto&) { return false; }});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 302);
  server.redirect("/loop", server.url("/loop"));
  // The path redirects to itself, so only the limit of 3 can end the chain.
  auto loop = client.send({.url = server.url("/loop"), .max_redirects = 3});
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, Failure::too_many_redirects);
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpokenOnEveryHop) {
  testing::TempDir temp;
  const auto secret = temp.path() / "secret.txt";
  // The file really exists, so a client that did open file addresses would have content to
  // deliver, and the checks below would see it.
  testing::write_test_file(secret, "top secret line");
  LoopbackServer server;
  server.serve("/file", {.body = "content"});
  server.redirect("/to-file", "file://" + secret.string());
  server.redirect("/to-ftp", "ftp://127.0.0.1:" + std::to_string(server.port()) + "/x");
  server.handle("GET", "/linked", [&](const testing::RecordedRequest&) {
    return Reply{.status = 302,
                 .headers = {{"Location", server.url("/file")}, {"X-Linked-Etag", "\"abc\""}}};
  });
  Client client;
  // Two of these addresses start with a refused scheme; the other two reach one through an HTTP
  // redirect. This covers the first address and the redirect target separately.
  for (const std::string& url : {"file://" + secret.string(), server.url("/to-file"),
                                 server.url("/to-ftp"), std::string("dict://127.0.0.1/x")}) {
    server.clear_requests();
    std::string received;
    // Body pieces are collected here because a streamed body would not show in the result, least
    // of all in a failed one.
    auto got = client.send({.url = url, .on_body = [&](std::span<const char> piece) {
                              received.append(piece.data(), piece.size());
                              return true;
                            }});
    ASSERT_FALSE(got) << url;
    // A refused scheme is reported with the same kind as an address that cannot be parsed.
    EXPECT_EQ(got.error().kind, Failure::bad_request) << url;
    EXPECT_EQ(got.error().message.find("top secret"), std::string::npos) << url;
    EXPECT_TRUE(received.empty()) << url;
  }
  // The redirect answers' own headers stay readable after the last hop.
  auto linked = client.send({.url = server.url("/linked")});
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(linked->body, "content");
  // There is one list of headers per redirect followed, in order, kept apart from the headers of
  // the final answer.
  ASSERT_EQ(linked->redirect_headers.size(), 1u);
  bool found = false;
  for (const auto& h : linked->redirect_headers[0]) found |= h.name == "X-Linked-Etag";
  EXPECT_TRUE(found);
}

TEST(AddressScope, LiteralsAndLocalhost) {
  using enum AddressScope;
  const std::pair<std::string, std::optional<AddressScope>> cases[] = {
      {"169.254.169.254", link_local},
      {"[fe80::1]", link_local},
      {"fe80::1%eth0", link_local},
      {"[::ffff:169.254.169.254]", link_local},
      {"127.0.0.1", loopback},
      {"127.8.9.1", loopback},
      {"[::1]", loopback},
      {"localhost", loopback},
      {"api.localhost", loopback},
      {"10.1.2.3", private_network},
      {"172.16.0.1", private_network},
      {"172.32.0.1", public_internet},
      {"192.168.1.1", private_network},
      {"100.64.0.1", private_network},
      {"0.0.0.0", private_network},
      {"[::]", private_network},
      {"[fd00::1]", private_network},
      {"224.0.0.1", private_network},
      {"8.8.8.8", public_internet},
      {"[2606:4700::1]", public_internet},
      {"example.com", std::nullopt},
      {"localhost.example.com", std::nullopt},
  };
  // Hosts go in as they appear in an address, with brackets or a zone such as %eth0 still on.
  for (const auto& [host, scope] : cases) EXPECT_EQ(host_scope(host), scope) << host;
}

// A host the proxy is bypassed for is reached directly, so the address it
// reached must be checked: the bypass list is read as libcurl reads it.
TEST(AddressScope, NoProxyListsExemptTheirHostsAndDomains) {
  // An entry covers its own host and the names below it, never the parent. The match must begin at
  // a dot, so "badexample.com" is not covered by "example.com". Case, a leading dot and blanks
  // after a comma make no difference, and empty items match nothing.
  const struct {
    std::string_view list, host;
    bool exempt;
  } cases[] = {
      {"*", "cdn.example.com", true},
      {"example.com", "example.com", true},
      {"example.com", "cdn.EXAMPLE.com", true},
      {"localhost, .example.com", "cdn.example.com", true},
      {"example.com", "badexample.com", false},
      {"cdn.example.com", "example.com", false},
      {"other.org,,", "example.com", false},
      {"", "example.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_exempts(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

// A hub download client: redirects stay public, bodies come as stored.
TEST(HttpClient, RefusesLinkLocalRedirectsAndEncodedBodies) {
  LoopbackServer server;
  server.serve("/file", {.body = "content"});
  server.serve("/gzip", {.body = "\x1f\x8b", .headers = {{"Content-Encoding", "gzip"}}});
  server.serve("/plain", {.body = "content", .headers = {{"Content-Encoding", "identity"}}});
  // The codings are every value of every such header: an "identity" line
  // after a "gzip" one, or in a list with it, does not undo it.
  server.serve("/layered",
               {.body = "\x1f\x8b",
                .headers = {{"Content-Encoding", "gzip"}, {"Content-Encoding", "identity"}}});
  server.serve("/listed",
               {.body = "\x1f\x8b", .headers = {{"Content-Encoding", "identity, gzip"}}});
  // The coding matters only for an answer whose body is wanted: this one must come back as a plain
  // 404, not as a refusal.
  server.serve("/gone", {.status = 404, .headers = {{"Content-Encoding", "gzip"}}});
  server.redirect("/metadata", "http://169.254.169.254/latest/meta-data/?x=1");
  // The same link-local address as above in mapped hexadecimal form: a9 is 169 and fe is 254.
  server.redirect("/mapped", "http://[::ffff:a9fe:a9fe]/");
  server.redirect("/v6", "http://[fe80::1]:8080/");
  server.redirect("/numeric", "http://2852039166/");  // 169.254.169.254 as one number
  server.redirect("/local", server.other_host_url() + "/file");
  // The connect limit bounds the wait to seconds if one of the link-local targets were tried after
  // all.
  Client client(
      {.connect_timeout = 2s, .redirects_stay_public = true, .identity_encoding_only = true});
  for (const char* path : {"/metadata", "/mapped", "/v6", "/numeric"}) {
    auto got = client.send({.url = server.url(path)});
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, Failure::refused) << path << ": " << got.error().message;
    EXPECT_NE(got.error().message.find("link-local"), std::string::npos) << got.error().message;
    // The message may name the target but must leave out its query, which can carry credentials.
    EXPECT_EQ(got.error().message.find("x=1"), std::string::npos) << got.error().message;
  }
  // A hub on this machine (a local mirror) may send us elsewhere on it.
  auto local = client.send({.url = server.url("/local")});
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(local->body, "content");

  // The callback assigns and returns true in one expression. The flag staying false shows that the
  // refusal comes before the caller sees any head.
  bool head_seen = false;
  auto gzip = client.send(
      {.url = server.url("/gzip"), .on_head = [&](const Response&) { return head_seen = true; }});
  ASSERT_FALSE(gzip);
  EXPECT_EQ(gzip.error().kind, Failure::refused);
  EXPECT_NE(gzip.error().message.find("(Content-Encoding: gzip)"), std::string::npos);
  EXPECT_FALSE(head_seen);
  for (const char* path : {"/layered", "/listed"}) {
    auto got = client.send({.url = server.url(path)});
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, Failure::refused) << path;
    EXPECT_NE(got.error().message.find("gzip"), std::string::npos) << got.error().message;
  }
  auto plain = client.send({.url = server.url("/plain")});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->body, "content");
  auto gone = client.send({.url = server.url("/gone")});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 404);
  // The header must be on each recorded request, including the ones sent after a redirect.
  for (const auto& r : server.requests())
    EXPECT_EQ(r.header("Accept-Encoding"), "identity") << r.path;
}

TEST(HttpClient, StreamsTheBodyAndStopsWhenTheReceiverSaysSo) {
  LoopbackServer server;
  const std::string body = bytes(1 << 20);
  server.serve("/big", {.body = body});
  server.serve("/missing", {.status = 404});
  Client client;

  std::string streamed;
  Request req{.url = server.url("/big")};
  req.on_body = [&](std::span<const char> piece) {
    streamed.append(piece.data(), piece.size());
    return true;
  };
  auto got = client.send(req);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(streamed, body);
  // With a receiver set, the bytes go to it alone and the response's own body stays empty.
  EXPECT_TRUE(got->body.empty());

  // The status is judged before any byte reaches the receiver.
  streamed.clear();
  req.url = server.url("/missing");
  // Returning false ends the transfer with the same failure kind as a receiver that stops.
  req.on_head = [](const Response& head) { return head.status == 200; };
  auto refused = client.send(req);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::sink_stopped);

  // The request object is reused, so the head check from the previous step has to be taken off.
  req.url = server.url("/big");
  req.on_head = nullptr;
  // Returns false once 100000 bytes or more have arrived, well before the end of the 1 MiB body.
  // The early end is reported as an error, so a cut body cannot pass for a complete one.
  req.on_body = [&](std::span<const char> piece) {
    streamed.append(piece.data(), piece.size());
    return streamed.size() < 100000;
  };
  auto stopped = client.send(req);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Failure::sink_stopped);
}

TEST(HttpClient, FailureKindsAreDistinct) {
  LoopbackServer server;
  const std::string body = bytes(200000);
  // Three ways for a body to go wrong or be unclear: the connection ends after 1000 of the 200000
  // announced bytes, it stays open but falls silent, or no length is announced at all.
  server.serve("/short", {.body = body, .cut_after = 1000});
  server.serve("/stall", {.body = body, .stall_after = 1000});
  server.serve("/chunked", {.body = body, .omit_length = true});

  // The one-second read limit is what turns the silent connection into timed_out; the closed one
  // fails by itself as a network error.
  Client client({.read_timeout = 1s});
  auto short_body = client.send({.url = server.url("/short")});
  ASSERT_FALSE(short_body);
  EXPECT_EQ(short_body.error().kind, Failure::network);

  auto stalled = client.send({.url = server.url("/stall")});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, Failure::timed_out);

  // Without an announced length the cap can only be applied by counting bytes as they come. For
  // "/short" both faults are present, and the size limit must win over the broken connection.
  for (const char* path : {"/chunked", "/short"}) {
    auto capped = client.send({.url = server.url(path), .max_body_bytes = 500});
    ASSERT_FALSE(capped) << path;
    EXPECT_EQ(capped.error().kind, Failure::too_large) << path;
  }
  // The cap is inclusive: a body of exactly the permitted 200000 bytes passes.
  auto chunked = client.send({.url = server.url("/chunked"), .max_body_bytes = body.size()});
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_EQ(chunked->body, body);
  EXPECT_FALSE(chunked->content_length);

  // A port nobody listens on: the port of a server that has ended.
  int closed_port = 0;
  {
    // The port is copied out before the inner scope ends the server, and the request is sent only
    // after that.
    LoopbackServer gone;
    closed_port = gone.port();
  }
  auto refused = client.send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::network);
  EXPECT_FALSE(refused.error().message.empty());

  // Text without a scheme or host fails as a bad request, not as a network error.
  auto bad = client.send({.url = "not an address"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Failure::bad_request);
}

TEST(HttpClient, CancelEndsAStalledTransferPromptly) {
  LoopbackServer server;
  server.serve("/stall", {.body = bytes(100000), .stall_after = 10});
  server.serve("/slow", {.body = "x", .delay = 60s});
  Client client;  // no read time-out: only the flag can end these

  // The two paths wait at different points: "/stall" in the middle of the body, "/slow" before any
  // answer. The stop flag must be noticed in both.
  for (const char* path : {"/stall", "/slow"}) {
    std::atomic<bool> stop = false;
    // The flag is declared before the thread, so it is destroyed after it; the jthread joins at
    // the end of each round and never writes to a dead variable.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // The client asks this callback during the transfer, so cancelling needs nothing but a flag
    // that is safe to read across threads.
    auto got = client.send({.url = server.url(path), .should_stop = [&] { return stop.load(); }});
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().kind, Failure::cancelled) << path;
    // The server would hold the answer for a minute or more.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << path;
  }
}

TEST(HttpClient, LoopbackAddressesBypassTheEnvironmentsProxy) {
  LoopbackServer server;
  server.serve("/f", {.body = "direct"});
  testing::ScopedEnv env;
  // Nothing at this proxy address would answer with "direct", so a request sent through it could
  // not pass.
  env.set("http_proxy", "http://127.0.0.1:9")
      .set("HTTPS_PROXY", "http://127.0.0.1:9")
      .set("ALL_PROXY", "http://127.0.0.1:9");
  for (const auto& url : {server.url("/f"), server.other_host_url() + "/f"}) {
    // A new client is made for each address after the variables are set, so it cannot have been
    // configured from an earlier environment.
    auto got = Client().send({.url = url});
    ASSERT_TRUE(got) << url << ": " << got.error().message;
    EXPECT_EQ(got->body, "direct");
  }
}

TEST(HttpClient, OneClientServesManyThreadsAndReusesConnections) {
  LoopbackServer server;
  const std::string body = bytes(100000);
  server.serve("/f", {.body = body});
  // An HTTP/1 connection carries one exchange at a time, so threads that send at once need
  // separate connections.
  Client client({.http1_only = true});
  std::atomic<int> good = 0;
  {
    // The threads share one client. The inner scope joins them all before the counter is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5; ++i) {
          auto got = client.send({.url = server.url("/f"), .range = ByteRange{1000, 1999}});
          // Each good answer is counted instead of asserted in the thread: 8 threads with 5
          // requests each give 40, and any failure leaves the sum lower.
          if (got && got->status == 206 && got->body == body.substr(1000, 1000)) ++good;
        }
      });
  }
  EXPECT_EQ(good, 40);
}

TEST(HttpTexts, ReasonPhrasesHostsAndRedactedAddresses) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(416), "416 Range Not Satisfiable");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  // An unknown code still yields text, so messages built from it are never blank.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");

  // The host comes back in lower case and whole, so it can be compared for equality. A known name
  // at the front of a longer host, or in the path, does not match.
  EXPECT_EQ(url_host("https://HuggingFace.co/a/b"), "huggingface.co");
  EXPECT_EQ(url_host("https://huggingface.co.evil.example/x"), "huggingface.co.evil.example");
  EXPECT_EQ(url_host("https://evil.example/huggingface.co"), "evil.example");
  // Text without a host gives an empty string rather than an error.
  EXPECT_EQ(url_host("nonsense"), "");

  // Everything from the "?" on is dropped, the fragment included.
  EXPECT_EQ(without_query("https://cdn.example/f.bin?X-Amz-Signature=abc#x"),
            "https://cdn.example/f.bin");
  EXPECT_EQ(without_query("https://cdn.example/f.bin"), "https://cdn.example/f.bin");
}

}  // namespace
}  // namespace zorvane::net
