#include "ImageDecoder/SvgDrawingCost.hpp"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace vemora {

namespace {

// The numbers of some geometry: how many, and the largest in size.
struct Numbers {
  std::uint64_t count = 0;
  double largest = 0;

  void add(double value) {
    ++count;
    largest = std::max(largest, std::abs(value));
  }
};

struct Element {
  Numbers geometry;
  // How much its transformation enlarges what it draws.
  double scale = 1;
  std::vector<std::size_t> children;
  // The element a <use> draws, by its id.
  QString reference;
  bool holdsText = false;
  bool isStyleSheet = false;
};

struct Reach {
  std::uint64_t elements;
  double outline;
  std::size_t depth;
};

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// A CSS or SVG length unit after a number, in pixels at most: relative units
// counted at a large font's size.
double unitPixels(QStringView after) {
  struct Unit {
    const char16_t* name;
    double pixels;
  };
  static constexpr Unit units[] = {{u"in", 96}, {u"cm", 37.8}, {u"mm", 3.78}, {u"pt", 4.0 / 3},
                                   {u"pc", 16}, {u"em", 16},   {u"ex", 16}};
  for (const Unit& unit : units) {
    if (after.startsWith(unit.name, Qt::CaseInsensitive)) return unit.pixels;
  }
  return 1;
}

bool continuesName(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'-'; }

// How text holds numbers: attributes put them right after a letter (path data's
// commands), style declarations and sheets do not (a digit after a letter is
// part of a name, such as a class).
enum class Syntax { attribute, style };

// Calls `found` with each number of `text`, signed and in pixels, in the lenient
// way the renderer reads them: path data, lists, lengths with units. What
// follows a '#' (a colour, a reference) is no number. A number too large for a
// double is infinite.
template <class Found>
void eachNumber(QStringView text, Syntax syntax, Found found) {
  qsizetype at = 0;
  auto digitAt = [&](qsizetype index) { return index < text.size() && isDigit(text[index]); };
  while (at < text.size()) {
    QChar c = text[at];
    bool inName = syntax == Syntax::style && at > 0 && continuesName(text[at - 1]) && text[at - 1] != u'-';
    if (c == u'#' || (inName && isDigit(c))) {
      while (++at < text.size() && continuesName(text[at])) {
      }
      continue;
    }
    bool sign = (c == u'-' || c == u'+');
    qsizetype digits = sign ? at + 1 : at;
    if (!digitAt(digits) && !(digits < text.size() && text[digits] == u'.' && digitAt(digits + 1))) {
      ++at;
      continue;
    }
    qsizetype end = digits;
    while (digitAt(end)) ++end;
    if (end < text.size() && text[end] == u'.') {
      ++end;
      while (digitAt(end)) ++end;
    }
    if (end < text.size() && (text[end] == u'e' || text[end] == u'E')) {
      qsizetype exponent = end + 1;
      if (exponent < text.size() && (text[exponent] == u'-' || text[exponent] == u'+')) ++exponent;
      if (digitAt(exponent)) {
        end = exponent;
        while (digitAt(end)) ++end;
      }
    }
    double value = text.sliced(at, end - at).toString().toDouble();
    found(std::isfinite(value) ? value * unitPixels(text.sliced(end)) : HUGE_VAL);
    at = end;
  }
}

Numbers numbersOf(QStringView text, Syntax syntax) {
  Numbers numbers;
  eachNumber(text, syntax, [&](double value) { numbers.add(value); });
  return numbers;
}

// How much a transform attribute enlarges lengths, at most (the Frobenius norm of
// its linear part); nothing when the renderer would not read it.
std::optional<double> transformScale(QStringView text) {
  double scale = 1;
  qsizetype at = 0;
  for (;;) {
    while (at < text.size() && (text[at].isSpace() || text[at] == u',')) ++at;
    if (at == text.size()) return scale;
    qsizetype open = text.indexOf(u'(', at);
    qsizetype close = open < 0 ? -1 : text.indexOf(u')', open);
    if (close < 0) return std::nullopt;
    QStringView name = text.sliced(at, open - at).trimmed();
    std::vector<double> arguments;
    eachNumber(text.sliced(open + 1, close - open - 1), Syntax::attribute,
               [&](double value) { arguments.push_back(value); });
    at = close + 1;
    auto count = arguments.size();
    if (name == u"matrix" && count == 6) {
      scale *= std::hypot(std::hypot(arguments[0], arguments[1]), std::hypot(arguments[2], arguments[3]));
    } else if (name == u"scale" && (count == 1 || count == 2)) {
      scale *= std::max(std::abs(arguments.front()), std::abs(arguments.back()));
    } else if (name == u"skewX" || name == u"skewY") {
      if (count != 1) return std::nullopt;
      scale *= std::hypot(std::sqrt(2.0), std::tan(arguments[0] * std::numbers::pi / 180));
    } else if (!((name == u"translate" && (count == 1 || count == 2)) ||
                 (name == u"rotate" && (count == 1 || count == 3)))) {
      return std::nullopt;
    }
  }
}

// Pixels a unit of the document's coordinates takes when its larger side is drawn
// `drawnSide` pixels long, at most: from the root's view box, else its size.
std::optional<double> pixelsPerUnit(const QXmlStreamAttributes& root, int drawnSide) {
  std::vector<double> box;
  eachNumber(root.value(QLatin1String("viewBox")), Syntax::attribute, [&](double value) { box.push_back(value); });
  double width = box.size() == 4 ? box[2] : numbersOf(root.value(QLatin1String("width")), Syntax::attribute).largest;
  double height = box.size() == 4 ? box[3] : numbersOf(root.value(QLatin1String("height")), Syntax::attribute).largest;
  if (!(width > 0 && height > 0)) return std::nullopt;
  return drawnSide / std::min(width, height);
}

// Attributes that draw nothing: names, references and the transformation, read
// on their own; and those of other namespaces (an editor's settings).
bool isGeometry(const QXmlStreamAttribute& attribute) {
  QStringView name = attribute.qualifiedName();
  return !name.contains(u':') && name != u"id" && name != u"class" && name != u"transform" && name != u"href" &&
         name != u"viewBox" && name != u"version" && name != u"preserveAspectRatio";
}

bool isTextElement(QStringView name) { return name == u"text" || name == u"tspan" || name == u"textArea"; }

// The bytes an <image> embeds, as the renderer takes them from its reference:
// past the last "base64," of a reference that starts with "data", decoded as
// base64 skipping any other character. Nothing when a reference is anything
// else (a file, another URL), or there is none.
std::optional<QByteArray> embeddedImage(const QXmlStreamAttributes& attributes) {
  std::optional<QByteArray> image;
  for (const QXmlStreamAttribute& attribute : attributes) {
    if (attribute.name() != u"href") continue;
    QString reference = attribute.value().trimmed().toString();
    qsizetype data = reference.lastIndexOf(u"base64,");
    if (!reference.startsWith(u"data:") || data < 0 || image) return std::nullopt;
    image = QByteArray::fromBase64(reference.sliced(data + 7).toLatin1());
  }
  return image;
}

// A dash pattern other than none, in a style declaration or a style sheet: the
// renderer draws every dash of a stroke as an outline of its own.
bool declaresDashes(QStringView style) {
  for (qsizetype at = style.indexOf(u"dasharray", 0, Qt::CaseInsensitive); at >= 0;
       at = style.indexOf(u"dasharray", at + 1, Qt::CaseInsensitive)) {
    QStringView rest = style.sliced(at + 9).trimmed();
    if (!rest.startsWith(u':')) continue;
    qsizetype end = 1;
    while (end < rest.size() && rest[end] != u';' && rest[end] != u'}') ++end;
    if (rest.sliced(1, end - 1).trimmed().compare(u"none", Qt::CaseInsensitive) != 0) return true;
  }
  return false;
}

bool declaresDashes(const QXmlStreamAttribute& attribute) {
  if (attribute.name().compare(u"stroke-dasharray", Qt::CaseInsensitive) == 0) {
    return attribute.value().trimmed().compare(u"none", Qt::CaseInsensitive) != 0;
  }
  return declaresDashes(attribute.value());
}

// Follows children and references from one element, adding up what is drawn.
// Each element's reach is kept once known, so that a group drawn by many
// references is walked once; the recursion goes no deeper than `maximumDepth`.
class Walk {
 public:
  Walk(const std::vector<Element>& elements, const std::map<QString, std::size_t>& ids, double styleLargest)
      : elements_(elements),
        ids_(ids),
        styleLargest_(styleLargest),
        reach_(elements.size()),
        state_(elements.size(), State::unseen) {}

  std::optional<Reach> from(std::size_t element, std::size_t depth) {
    if (depth > SvgDrawingCost::maximumDepth || state_[element] == State::walking) return std::nullopt;
    if (state_[element] == State::known) {
      if (depth + reach_[element].depth > SvgDrawingCost::maximumDepth + 1) return std::nullopt;
      return reach_[element];
    }
    state_[element] = State::walking;
    const Element& walked = elements_[element];
    const Numbers& geometry = walked.geometry;
    Reach reach{1, static_cast<double>(geometry.count) * std::max(geometry.largest, styleLargest_), 1};
    auto add = [&](std::size_t next) {
      auto below = from(next, depth + 1);
      if (!below) return false;
      // Held just above the bound, so that no sum overflows.
      reach.elements = std::min(reach.elements + below->elements, SvgDrawingCost::maximumElements + 1);
      reach.outline += below->outline;
      reach.depth = std::max(reach.depth, below->depth + 1);
      return true;
    };
    for (std::size_t child : walked.children) {
      if (!add(child)) return std::nullopt;
    }
    if (!walked.reference.isEmpty()) {
      auto target = ids_.find(walked.reference);
      if (target != ids_.end() && !add(target->second)) return std::nullopt;
    }
    reach.outline *= walked.scale;
    state_[element] = State::known;
    reach_[element] = reach;
    return reach;
  }

 private:
  enum class State { unseen, walking, known };
  const std::vector<Element>& elements_;
  const std::map<QString, std::size_t>& ids_;
  double styleLargest_;
  std::vector<Reach> reach_;
  std::vector<State> state_;
};

}  // namespace

std::optional<SvgDrawingCost> SvgDrawingCost::of(std::span<const std::uint8_t> svg, int drawnSide) {
  if (svg.size() > maximumBytes) return std::nullopt;
  QXmlStreamReader reader(
      QByteArray::fromRawData(reinterpret_cast<const char*>(svg.data()), static_cast<qsizetype>(svg.size())));
  std::vector<Element> elements;
  std::map<QString, std::size_t> ids;
  std::vector<std::size_t> open;
  std::optional<double> rootPixelsPerUnit;
  std::size_t styleBytes = 0;
  double styleLargest = 0;
  std::vector<QByteArray> embeddedImages;
  while (!reader.atEnd()) {
    switch (reader.readNext()) {
      case QXmlStreamReader::StartElement: {
        // An <svg> inside the document would scale what it draws by a view box of its own.
        if (open.size() == maximumDepth || (!elements.empty() && reader.name() == u"svg")) return std::nullopt;
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == u"image") {
          std::optional<QByteArray> image = embeddedImage(attributes);
          if (!image) return std::nullopt;
          embeddedImages.push_back(std::move(*image));
        }
        if (elements.empty()) rootPixelsPerUnit = pixelsPerUnit(attributes, drawnSide);
        Element element;
        element.holdsText = isTextElement(reader.name());
        element.isStyleSheet = reader.name() == u"style";
        for (const QXmlStreamAttribute& attribute : attributes) {
          if (declaresDashes(attribute)) return std::nullopt;
          if (!isGeometry(attribute)) continue;
          Syntax syntax = attribute.qualifiedName() == u"style" ? Syntax::style : Syntax::attribute;
          eachNumber(attribute.value(), syntax, [&](double value) { element.geometry.add(value); });
        }
        if (attributes.hasAttribute(QLatin1String("transform"))) {
          auto scale = transformScale(attributes.value(QLatin1String("transform")));
          if (!scale) return std::nullopt;
          element.scale = *scale;
        }
        if (reader.name() == u"use") {
          QStringView link = attributes.hasAttribute(QLatin1String("xlink:href"))
                                 ? attributes.value(QLatin1String("xlink:href"))
                                 : attributes.value(QLatin1String("href"));
          // The renderer draws only elements of the same document.
          if (link.startsWith(u'#')) element.reference = link.mid(1).toString();
        }
        std::size_t index = elements.size();
        if (attributes.hasAttribute(QLatin1String("id"))) {
          ids.try_emplace(attributes.value(QLatin1String("id")).toString(), index);
        }
        if (!open.empty()) elements[open.back()].children.push_back(index);
        elements.push_back(std::move(element));
        open.push_back(index);
        break;
      }
      case QXmlStreamReader::EndElement:
        open.pop_back();
        break;
      case QXmlStreamReader::ProcessingInstruction:
        if (reader.processingInstructionTarget() == u"xml-stylesheet") return std::nullopt;
        break;
      case QXmlStreamReader::Characters: {
        if (open.empty()) break;
        QStringView text = reader.text();
        Element& element = elements[open.back()];
        if (element.holdsText) {
          // A glyph of a large font for each character.
          element.geometry.count += static_cast<std::uint64_t>(text.size());
          element.geometry.largest = std::max(element.geometry.largest, 16.0);
        }
        if (element.isStyleSheet) {
          if (declaresDashes(text)) return std::nullopt;
          styleBytes += static_cast<std::size_t>(text.size());
          if (styleBytes > maximumStyleBytes) return std::nullopt;
          styleLargest = std::max(styleLargest, numbersOf(text, Syntax::style).largest);
        }
        break;
      }
      default:
        break;
    }
  }
  if (reader.hasError() || elements.empty() || !rootPixelsPerUnit) return std::nullopt;
  auto reach = Walk(elements, ids, styleLargest).from(0, 1);
  if (!reach) return std::nullopt;
  SvgDrawingCost cost{reach->elements, reach->outline * *rootPixelsPerUnit, std::move(embeddedImages)};
  // Written so that a cost that is no number (infinite sizes multiplied by 0) is refused too.
  if (!(cost.elements <= maximumElements && cost.outline <= maximumOutline)) return std::nullopt;
  return cost;
}

}  // namespace vemora
