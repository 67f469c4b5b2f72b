#include "dialogs/SkinParts.h"

#include "vomsa/HostEnv.h"

bool AttachFace(cnd_SkinImg& face, ResAssist* res, long id)
{
    if (!res)
        return false;
    HBITMAP bitmap = static_cast<HBITMAP>(res->LoadRes(id));
    if (!bitmap)
        return false;
    face.Attach(bitmap);
    return true;
}

void ReturnFace(cnd_SkinImg& face, ResAssist* res)
{
    HGDIOBJ bitmap = face.Detach();
    if (!bitmap)
        return;
    if (res)
        res->FreeRes(bitmap);
    else
        ::DeleteObject(bitmap);
}
