/*
 * Holds the embedded files by name and renders pages from them. The constructor loads every
 * embedded file and parses each .mustache file once, so a broken template throws at start. Render
 * fills the named body template, then fills "layout.mustache" with the same data plus the rendered
 * body as "content". Static hands out any file that is not a template.
 */
#include "server/web/Pages.h"

#include <kainjow/mustache.hpp>

#include <stdexcept>

namespace vsrv {
namespace web {

std::map<std::string, std::string> AllPageTexts(Language language);

namespace {

// Parses the source again on every call; a template that fails to parse throws with the parser's
// message.
std::string Fill(const std::string& source, const kainjow::mustache::data& data) {
  kainjow::mustache::mustache tmpl{source};
  if (!tmpl.is_valid()) throw std::runtime_error("page template: " + tmpl.error_message());
  return tmpl.render(data);
}

}  // namespace

Pages::Pages() {
  // Names come from the embedded table; a repeated name keeps the later text.
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) m_files[kEmbeddedFiles[i].name] = kEmbeddedFiles[i].text;
  // A broken template stops the server at start, not on a phone.
  for (const auto& file : m_files) {
    // 9 is the length of ".mustache": "pay.mustache" (12 characters) is checked, "style.css" is
    // not.
    if (file.first.size() > 9 && file.first.compare(file.first.size() - 9, 9, ".mustache") == 0) {
      kainjow::mustache::mustache tmpl{file.second};
      if (!tmpl.is_valid()) throw std::runtime_error("page template " + file.first + ": " + tmpl.error_message());
    }
  }
}

std::string Pages::Render(const std::string& name, Language language, const std::string& titleKey,
                          const PageValues& values) const {
  auto body = m_files.find(name + ".mustache");
  auto layout = m_files.find("layout.mustache");
  if (body == m_files.end() || layout == m_files.end()) throw std::runtime_error("no page template " + name);
  kainjow::mustache::data data;
  for (const auto& text : AllPageTexts(language)) data.set(text.first, text.second);
  // Set after the language texts, so a value with the same key replaces that text.
  for (const auto& text : values.text) data.set(text.first, text.second);
  for (const auto& flag : values.flags) data.set(flag.first, flag.second);
  for (const auto& list : values.lists) {
    kainjow::mustache::data rows{kainjow::mustache::data::type::list};
    for (const auto& row : list.second) {
      kainjow::mustache::data item;
      for (const auto& field : row) item.set(field.first, field.second);
      rows.push_back(item);
    }
    data.set(list.first, rows);
  }
  // Set last of the inputs, so "title" always holds the titleKey text, whatever the values held.
  data.set("title", PageText(language, titleKey));
  std::string content = Fill(body->second, data);
  // The inner page is markup made from escaped values; only it goes in raw
  // (as a value, never parsed again as a template).
  data.set("content", content);
  return Fill(layout->second, data);
}

std::string Pages::Message(Language language, const std::string& titleKey, const std::string& bodyKey) const {
  PageValues values;
  values.text["message"] = PageText(language, bodyKey);
  return Render("message", language, titleKey, values);
}

const std::string* Pages::Static(const std::string& name) const {
  // Any name that contains ".mustache" is refused, so templates are never sent as files.
  if (name.find(".mustache") != std::string::npos) return nullptr;
  auto it = m_files.find(name);
  return it == m_files.end() ? nullptr : &it->second;
}

}  // namespace web
}  // namespace vsrv
