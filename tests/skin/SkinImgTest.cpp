// The skin image keeps owned and borrowed bitmaps apart: a bitmap the
// package lent is given back to it exactly once and never deleted, whatever
// the image is asked to do; only the image's own bitmaps are deleted.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "skin/SkinImg.h"
#include "vomsa/HostEnv.h"

namespace {

// No face of the image is an owning GDI object: a call through a CBitmap&
// could otherwise delete (or replace) the package's bitmap.
static_assert(!std::is_convertible<cnd_SkinImg*, CGdiObject*>::value, "the image is no CGdiObject");
static_assert(!std::is_convertible<CBitmapView*, CGdiObject*>::value, "a view owns nothing");

// A lender that records what it is given back and deletes nothing itself,
// so that a bitmap deleted by the image shows.
class Lender : public IResPackage {
public:
  long refs = 1;
  std::vector<void*> returned;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
  ULONG STDMETHODCALLTYPE Release() override { return ULONG(--refs); }
  long STDMETHODCALLTYPE Init(long, const wchar_t*) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE GetText(long, wchar_t**) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE GetMTxtCount(long, long*) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE GetMTxtItem(long, long, wchar_t*, long) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE QueryText(long, wchar_t**, long*) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE QueryResInfo(long, stResInfo*) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE QueryResPath(long, wchar_t**, long*) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE LoadResource(long, long, void**) override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE FreeResource(void* handle) override {
    returned.push_back(handle);
    return 0;
  }
  long STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
  long STDMETHODCALLTYPE GetBitmapSize(HBITMAP, long*, long*) override { return E_NOTIMPL; }
};

struct Dib {
  HBITMAP h = nullptr;
  Dib() {
    CBitmap b;
    b.CreateDib32(4, 3);
    h = static_cast<HBITMAP>(b.Detach());
  }
  ~Dib() {
    if (h) ::DeleteObject(h);
  }
  bool Alive() const {
    BITMAP bm{};
    return ::GetObjectW(h, sizeof bm, &bm) == sizeof bm;
  }
};

TEST(SkinImg, ABorrowedBitmapIsGivenBackNeverDeleted) {
  // Each way of letting go of the borrowed bitmap.
  struct Case {
    const char* what;
    void (*letGo)(cnd_SkinImg&);
  };
  const Case cases[] = {
      {"DeleteObject",
       [](cnd_SkinImg& img) {
         EXPECT_TRUE(img.DeleteObject());
       }},
      {"GiveBack",
       [](cnd_SkinImg& img) {
         img.GiveBack();
       }},
      {"Attach of another",
       [](cnd_SkinImg& img) {
         CBitmap other;
         other.CreateDib32(2, 2);
         EXPECT_TRUE(img.Attach(other.Detach()));
       }},
      {"CreateDib32",
       [](cnd_SkinImg& img) {
         EXPECT_TRUE(img.CreateDib32(2, 2));
       }},
      {"the image's end",
       [](cnd_SkinImg&) {
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lender lender;
    Dib lent;
    {
      cnd_SkinImg img;
      img.Borrow(&lender, lent.h);
      EXPECT_TRUE(img.IsBorrowed());
      EXPECT_EQ(img.GetSafeHandle(), lent.h);
      EXPECT_EQ(img.GetSize().cx, 4);
      EXPECT_EQ(lender.refs, 2);
      c.letGo(img);
    }
    ASSERT_EQ(lender.returned.size(), 1u);
    EXPECT_EQ(lender.returned[0], lent.h);
    EXPECT_EQ(lender.refs, 1);
    EXPECT_TRUE(lent.Alive()) << "the image deleted the package's bitmap";
  }
}

TEST(SkinImg, AnOwnedBitmapIsDeletedWithTheImage) {
  Dib own;
  {
    cnd_SkinImg img;
    ASSERT_TRUE(img.Attach(own.h));
    EXPECT_FALSE(img.IsBorrowed());
  }
  EXPECT_FALSE(own.Alive());
  own.h = nullptr;  // gone with the image
  // Without a lender nobody could take a bitmap back: the image keeps it.
  Dib unlent;
  {
    cnd_SkinImg img;
    img.Borrow(nullptr, unlent.h);
    EXPECT_FALSE(img.IsBorrowed());
  }
  EXPECT_FALSE(unlent.Alive());
  unlent.h = nullptr;
}

}  // namespace
