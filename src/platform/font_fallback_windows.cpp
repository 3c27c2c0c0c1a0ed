// DirectWrite: the system's font fallback (IDWriteFontFallback, Windows 8.1
// and later) maps a character to the installed font Windows itself would
// draw it with, starting from Consolas as the monospaced base; the system
// font collection finds a family's bold face. Only fonts stored as local
// files can be handed to the atlas, so each answer ends in a file path.
// clang-format off
#include <windows.h>  // first: the others need its definitions
#include <dwrite_2.h>
// clang-format on

#include <string>

#include "platform/font_fallback.h"

namespace varnolt::platform {

namespace {

template <class T>
struct ComPtr {
    T* p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The text MapCharacters looks at: the one character, with no locale, no
// number substitution and left-to-right reading.
class OneCharSource final : public IDWriteTextAnalysisSource {
public:
    explicit OneCharSource(char32_t c) {
        if (c >= 0x10000) {
            text_[0] = static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10));
            text_[1] = static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF));
            length_ = 2;
        } else {
            text_[0] = static_cast<WCHAR>(c);
            length_ = 1;
        }
    }
    UINT32 length() const { return length_; }

    // Lives on the stack for one call: the counts are not kept.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IDWriteTextAnalysisSource)) {
            *object = static_cast<IDWriteTextAnalysisSource*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE GetTextAtPosition(UINT32 position, const WCHAR** text, UINT32* length) override {
        *text = position < length_ ? text_ + position : nullptr;
        *length = position < length_ ? length_ - position : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTextBeforePosition(UINT32 position, const WCHAR** text, UINT32* length) override {
        *text = position > 0 && position <= length_ ? text_ : nullptr;
        *length = position > 0 && position <= length_ ? position : 0;
        return S_OK;
    }
    DWRITE_READING_DIRECTION STDMETHODCALLTYPE GetParagraphReadingDirection() override {
        return DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleName(UINT32 position, UINT32* length, const WCHAR** locale) override {
        *locale = L"";
        *length = position < length_ ? length_ - position : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetNumberSubstitution(UINT32 position, UINT32* length,
                                                    IDWriteNumberSubstitution** substitution) override {
        *substitution = nullptr;
        *length = position < length_ ? length_ - position : 0;
        return S_OK;
    }

private:
    WCHAR text_[2] = {};
    UINT32 length_ = 0;
};

IDWriteFactory2* factory() {
    // Created once and kept: the system keeps its font data shared between
    // the factories of a process anyway.
    static IDWriteFactory2* f = [] {
        IDWriteFactory2* made = nullptr;
        if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory2),
                                       reinterpret_cast<IUnknown**>(&made))))
            return static_cast<IDWriteFactory2*>(nullptr);
        return made;
    }();
    return f;
}

// The file and face index a font is stored in, when it is a local file.
std::optional<SystemFont> file_of(IDWriteFont* font) {
    ComPtr<IDWriteFontFace> face;
    if (FAILED(font->CreateFontFace(face.out()))) return std::nullopt;
    UINT32 count = 0;
    if (FAILED(face->GetFiles(&count, nullptr)) || count == 0) return std::nullopt;
    // The first file holds the face; fonts split over several files are rare.
    IDWriteFontFile* files[8] = {};
    count = count > 8 ? 8 : count;
    if (FAILED(face->GetFiles(&count, files))) return std::nullopt;
    std::optional<SystemFont> result;
    const void* key = nullptr;
    UINT32 key_size = 0;
    ComPtr<IDWriteFontFileLoader> loader;
    ComPtr<IDWriteLocalFontFileLoader> local;
    UINT32 length = 0;
    if (SUCCEEDED(files[0]->GetReferenceKey(&key, &key_size)) && SUCCEEDED(files[0]->GetLoader(loader.out())) &&
        SUCCEEDED(
            loader->QueryInterface(__uuidof(IDWriteLocalFontFileLoader), reinterpret_cast<void**>(local.out()))) &&
        SUCCEEDED(local->GetFilePathLengthFromKey(key, key_size, &length))) {
        std::wstring path(length + 1, L'\0');
        if (SUCCEEDED(local->GetFilePathFromKey(key, key_size, path.data(), length + 1))) {
            path.resize(length);
            result = SystemFont{std::filesystem::path(path), static_cast<int>(face->GetIndex())};
        }
    }
    for (UINT32 i = 0; i < count; ++i)
        if (files[i]) files[i]->Release();
    return result;
}

}  // namespace

std::vector<SystemFont> fonts_for_char(char32_t c, bool /*prefer_colour: the system maps emoji itself*/,
                                       std::size_t max) {
    std::vector<SystemFont> found;
    IDWriteFactory2* f = factory();
    if (!f || max == 0) return found;
    ComPtr<IDWriteFontFallback> fallback;
    if (FAILED(f->GetSystemFontFallback(fallback.out()))) return found;
    OneCharSource source(c);
    UINT32 mapped = 0;
    FLOAT scale = 1;
    ComPtr<IDWriteFont> font;
    if (FAILED(fallback->MapCharacters(&source, 0, source.length(), nullptr, L"Consolas", DWRITE_FONT_WEIGHT_NORMAL,
                                       DWRITE_FONT_STYLE_NORMAL, DWRITE_FONT_STRETCH_NORMAL, &mapped, font.out(),
                                       &scale)) ||
        !font || mapped == 0)
        return found;
    // With nothing better the base font comes back: it must really hold it.
    BOOL has = FALSE;
    if (FAILED(font->HasCharacter(static_cast<UINT32>(c), &has)) || !has) return found;
    if (auto file = file_of(font.p)) found.push_back(std::move(*file));
    return found;
}

std::optional<SystemFont> bold_face_of(const SystemFont& regular) {
    IDWriteFactory2* f = factory();
    if (!f) return std::nullopt;
    ComPtr<IDWriteFontCollection> collection;
    ComPtr<IDWriteFontFile> file;
    ComPtr<IDWriteFontFace> face;
    ComPtr<IDWriteFont> font;
    ComPtr<IDWriteFontFamily> family;
    ComPtr<IDWriteFont> bold;
    BOOL supported = FALSE;
    DWRITE_FONT_FILE_TYPE file_type;
    DWRITE_FONT_FACE_TYPE face_type;
    UINT32 faces = 0;
    if (FAILED(f->GetSystemFontCollection(collection.out(), FALSE)) ||
        FAILED(f->CreateFontFileReference(regular.file.c_str(), nullptr, file.out())) ||
        FAILED(file->Analyze(&supported, &file_type, &face_type, &faces)) || !supported ||
        FAILED(f->CreateFontFace(face_type, 1, file.out(), static_cast<UINT32>(regular.face_index),
                                 DWRITE_FONT_SIMULATIONS_NONE, face.out())) ||
        // Fails for a file that is not installed: then there is no family to ask.
        FAILED(collection->GetFontFromFontFace(face.p, font.out())) || FAILED(font->GetFontFamily(family.out())) ||
        FAILED(family->GetFirstMatchingFont(DWRITE_FONT_WEIGHT_BOLD, DWRITE_FONT_STRETCH_NORMAL,
                                            DWRITE_FONT_STYLE_NORMAL, bold.out())))
        return std::nullopt;
    // A family without a bold face answers with a simulated one, or its regular.
    if (bold->GetWeight() < DWRITE_FONT_WEIGHT_SEMI_BOLD || bold->GetSimulations() != DWRITE_FONT_SIMULATIONS_NONE ||
        bold->GetStyle() != DWRITE_FONT_STYLE_NORMAL)
        return std::nullopt;
    auto found = file_of(bold.p);
    if (!found || *found == regular) return std::nullopt;
    return found;
}

}  // namespace varnolt::platform
