/*
 * Keeps a FIFO of input pictures: nodes join at the newest end (last) and leave from the oldest
 * end (first). A node that is taken leaves with both links cleared, so it can join any list again.
 */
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

IPF* FrameList_PopBack(IPFList* list)
{
    IPF* node = list->first;
    if (!node)
        return nullptr;
    list->first = node->newer;
    if (list->first)
        list->first->older = nullptr;
    else
        list->last = nullptr;
    node->newer = node->older = nullptr;
    return node;
}
