/*
 * Makes and parses the names of the temporary files, and queues the cleaner's messages until the
 * program collects them. ReplaceTempName and ParseReplaceTempName are inverses and share the
 * prefix, suffix and random length, so a change to one must be matched in the other. The message
 * queue is the only state shared between threads, and a mutex guards it.
 */
#include "core/replacetemp.h"

#include <mutex>
#include <random>
#include <utility>

namespace qv {

namespace {

constexpr std::string_view kPrefix = ".quelvar-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandom = 6;
constexpr std::size_t kNameMax = 255;

bool IsLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::mutex gMessagesMutex;
std::vector<std::string> gMessages;

}  // namespace

std::string ReplaceTempName(std::string_view random, std::string_view target) {
  std::string name(kPrefix);
  name += random;
  // With 6 random characters the long form takes 20 bytes besides the target, so targets of up to
  // 235 bytes are kept and longer ones fall back to the short form.
  if (!target.empty() && name.size() + 1 + target.size() + kSuffix.size() <= kNameMax) {
    name += '.';
    name += target;
  }
  name += kSuffix;
  return name;
}

bool IsReplaceTempName(std::string_view fileName) {
  return fileName.starts_with(kPrefix) && fileName.ends_with(kSuffix);
}

std::string ReplaceTempPattern() {
  return std::string(kPrefix) + "*" + std::string(kSuffix);
}

std::string ReplaceTempRandom() {
  static constexpr std::string_view kChars =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Each thread seeds its own generator once, so no lock is needed.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < kRandom; ++i) {
    out += kChars[pick(random)];
  }
  return out;
}

ReplaceTempNameParts ParseReplaceTempName(std::string_view name) {
  ReplaceTempNameParts parts;
  // The length check (at least 19) keeps the substr and remove_suffix below within the name.
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) ||
      name.size() < kPrefix.size() + kRandom + kSuffix.size()) {
    return parts;
  }
  for (const char c : name.substr(kPrefix.size(), kRandom)) {
    if (!IsLetterOrDigit(c)) {
      return parts;
    }
  }
  // What lies between the random part and the suffix: ".quelvar-a1B2c3.map1.tmp" leaves ".map1",
  // giving the target "map1".
  std::string_view rest = name.substr(kPrefix.size() + kRandom);
  rest.remove_suffix(kSuffix.size());
  if (rest.empty()) {
    parts.ours = true;
    return parts;
  }
  // "." and the target's name; "." and ".." name no file.
  if (rest.size() < 2 || rest.front() != '.' || rest == ".." || rest == "...") {
    return parts;
  }
  parts.ours = true;
  // Copied into a string, so the result outlives the view passed in.
  parts.target = rest.substr(1);
  return parts;
}

std::string RecoveredLeftoverMessage(std::string_view mapPath) {
  return "se ha recuperado " + std::string(mapPath) + " de un lote interrumpido";
}

std::string UnknownLeftoverMessage(std::string_view tempPath) {
  return std::string(tempPath) +
         " quedó de un lote interrumpido y no se sabe de qué mapa es; se ha dejado";
}

std::string UnrecoveredLeftoverMessage(std::string_view tempPath, std::string_view mapPath) {
  return std::string(tempPath) + " quedó de un lote interrumpido y no se ha podido devolver a " +
         std::string(mapPath) + "; se ha dejado";
}

void AddLeftoverMessage(std::string message) {
  const std::lock_guard lock(gMessagesMutex);
  gMessages.push_back(std::move(message));
}

std::vector<std::string> TakeLeftoverMessages() {
  const std::lock_guard lock(gMessagesMutex);
  // Taking and emptying happen under one lock, so a message added meanwhile is neither lost nor
  // returned twice.
  return std::exchange(gMessages, {});
}

}  // namespace qv
