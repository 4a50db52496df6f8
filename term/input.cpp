#include "term/input.h"

#include "term/remote.h"

namespace brenvix {

Text PollKeyText(Visit& v) {
  Text key = v.pc.ConsoleKeyPoll();
  if (!key.empty()) return key;
  // A burst from the caller is gathered in one pass, without asking the keyboard in between.
  while (ComCharReady(v.com)) AppendText(key, CharText(ComGetChar(v.com) & 0xFF));
  return key;
}

namespace {

// One pass of a waiting loop; when neither side has anything, it rests until something happens
// (a key, a line byte, a carrier change) and answers empty, for the loop to look again.
Text WaitingPass(Visit& v) {
  const uint64_t mark = v.pc.IdleMark();
  Checkpoint(v);
  Text key = PollKeyText(v);
  if (key.empty()) v.pc.IdleWait(mark);
  return key;
}

}  // namespace

void WaitForKey(Visit& v) {
  for (;;) {
    ComFlush(v.com);
    Text key;
    do {
      key = WaitingPass(v);
    } while (key.empty());
    if (key != "\b") return;
    SendRemote(v, kEraseText);
  }
}

Text ReadChoice(Visit& v) {
  for (;;) {
    Text entered;
    ComFlush(v.com);
    for (;;) {
      Text key = WaitingPass(v);
      if (key.empty()) continue;
      if (key == "\b") break;  // everything typed so far is dropped; start again
      if (key == "\r") return entered;
      if (CompareText(key, CharText(31)) > 0) {
        SendRemote(v, key);
        v.pc.ConsolePrintNoNewline(key);
        AppendText(entered, key);
      }
    }
    SendRemote(v, kEraseText);
  }
}

}  // namespace brenvix
