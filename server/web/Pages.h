#pragma once
// The pages' markup: Mustache templates kept in server/web/templates and
// built into the server, filled with the texts of the page's language and
// with values that are always HTML-escaped ({{name}}; the templates use no
// unescaped form for anything a user or a URL supplies).

#include <map>
#include <string>
#include <vector>

#include "server/web/WebForms.h"

namespace vsrv {
namespace web {

struct EmbeddedFile {
  const char* name;
  const char* text;
};
extern const EmbeddedFile kEmbeddedFiles[];
extern const size_t kEmbeddedFileCount;

struct PageValues {
  std::map<std::string, std::string> text;  // {{name}}, escaped
  std::map<std::string, bool> flags;        // {{#name}}...{{/name}}
  // {{#name}}...{{/name}} once per row, with the row's {{fields}} escaped.
  std::map<std::string, std::vector<std::map<std::string, std::string>>> lists;
};

// The text `key` in `language`; the key itself when there is none.
std::string PageText(Language language, const std::string& key);
// The text whose English form is `english`, in `language`; `english` itself
// when the table has no such text. For answers written as English
// sentences (the console's sign-in handler).
std::string EnglishPageText(Language language, const std::string& english);

class Pages {
public:
  Pages();
  // The template `name` (without ".mustache") inside the layout, titled by
  // the text `titleKey`; every text is there as {{t_KEY}}.
  std::string Render(const std::string& name, Language language, const std::string& titleKey,
                     const PageValues& values) const;
  // A page with a title and one paragraph, both texts.
  std::string Message(Language language, const std::string& titleKey, const std::string& bodyKey) const;
  // A file served as it is (the style sheet); null when there is none.
  const std::string* Static(const std::string& name) const;

private:
  std::map<std::string, std::string> m_files;
};

}  // namespace web
}  // namespace vsrv
