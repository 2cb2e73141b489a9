#include "EncoderState.h"

void FrameList_PushFront(IPFList* list, IPF* node)
{
    if (!node)
        return;
    node->newer = nullptr;
    node->older = list->last;
    if (list->last)
        list->last->newer = node;
    else
        list->first = node;
    list->last = node;
}
