// A strict reader of JSON text for checking what the program prints (RFC 8259, no extensions).
#pragma once
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct Cjson {
    enum kind_t { null, boolean, number, string, array, object } kind = null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<Cjson> a;
    std::map<std::string, Cjson> o;
    const Cjson& operator[](const std::string& k) const {
        static const Cjson none;
        auto it = o.find(k);
        return it == o.end() ? none : it->second;
    }
    bool has(const std::string& k) const { return o.count(k) > 0; }
};

class Cjsonreader {
public:
    explicit Cjsonreader(const std::string& t) : t(t) {}
    // The one value of the text (white space around it allowed); false on anything else.
    bool read(Cjson& v) {
        ws();
        if (!value(v)) return false;
        ws();
        return i == t.size();
    }

private:
    const std::string& t;
    size_t i = 0;
    void ws() {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    }
    bool lit(const char* w) {
        const std::string s(w);
        if (t.compare(i, s.size(), s) != 0) return false;
        i += s.size();
        return true;
    }
    bool str(std::string& out) {
        if (i >= t.size() || t[i] != '"') return false;
        ++i;
        while (i < t.size() && t[i] != '"') {
            const unsigned char c = static_cast<unsigned char>(t[i]);
            if (c < 0x20) return false;
            if (c != '\\') {
                out += char(c);
                ++i;
                continue;
            }
            if (++i >= t.size()) return false;
            const char e = t[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (i + 4 > t.size()) return false;
                const long cp = std::strtol(t.substr(i, 4).c_str(), nullptr, 16);
                i += 4;
                if (cp < 0x80) out += char(cp);
                else out += "?";
                break;
            }
            default: return false;
            }
        }
        if (i >= t.size()) return false;
        ++i;
        return true;
    }
    bool value(Cjson& v) {
        if (i >= t.size()) return false;
        const char c = t[i];
        if (c == '{') {
            v.kind = Cjson::object;
            ++i;
            ws();
            if (i < t.size() && t[i] == '}') return ++i, true;
            for (;;) {
                ws();
                std::string k;
                if (!str(k)) return false;
                ws();
                if (i >= t.size() || t[i++] != ':') return false;
                ws();
                if (!value(v.o[k])) return false;
                ws();
                if (i < t.size() && t[i] == ',') {
                    ++i;
                    continue;
                }
                return i < t.size() && t[i++] == '}';
            }
        }
        if (c == '[') {
            v.kind = Cjson::array;
            ++i;
            ws();
            if (i < t.size() && t[i] == ']') return ++i, true;
            for (;;) {
                ws();
                v.a.emplace_back();
                if (!value(v.a.back())) return false;
                ws();
                if (i < t.size() && t[i] == ',') {
                    ++i;
                    continue;
                }
                return i < t.size() && t[i++] == ']';
            }
        }
        if (c == '"') return v.kind = Cjson::string, str(v.s);
        if (lit("true")) return v.kind = Cjson::boolean, v.b = true, true;
        if (lit("false")) return v.kind = Cjson::boolean, true;
        if (lit("null")) return true;
        const size_t at = i;
        if (i < t.size() && t[i] == '-') ++i;
        if (i >= t.size() || !std::isdigit(static_cast<unsigned char>(t[i]))) return false;
        if (t[i] == '0' && i + 1 < t.size() && std::isdigit(static_cast<unsigned char>(t[i + 1]))) return false;
        while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.' || t[i] == 'e' ||
                                t[i] == 'E' || t[i] == '+' || t[i] == '-'))
            ++i;
        char* end = nullptr;
        const std::string num = t.substr(at, i - at);
        v.n = std::strtod(num.c_str(), &end);
        v.kind = Cjson::number;
        return end && *end == 0;
    }
};
