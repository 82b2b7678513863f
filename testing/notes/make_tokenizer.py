#!/usr/bin/python3
"""Writes a small tokenizer.json in the layout of the notes model's own file.

A Unigram model is trained with Debian's sentencepiece on a few sentences in
several scripts, with the "nmt_nfkc" rule the real model uses, and then laid
out as the model hub's converter lays out an XLM-R vocabulary: <s> <pad>
</s> <unk> first, the trained pieces after them, <mask> last.

usage: make_tokenizer.py OUT.json [VOCAB_SIZE [CORPUS_FILE]]
(a corpus file, one sentence a line, replaces the built-in sentences)
"""
import base64
import io
import json
import sys

import sentencepiece as spm

SENTENCES = [
    "The cat sleeps on the warm window sill while the rain falls outside.",
    "A quick brown fox jumps over the lazy dog near the river bank.",
    "Notes about meetings, projects and ideas are kept in plain text files.",
    "Le chat dort sur le rebord de la fenêtre pendant que la pluie tombe.",
    "Où est la bibliothèque? Elle est fermée le dimanche, désolé.",
    "Die Katze schläft auf der Fensterbank, während draußen Regen fällt.",
    "Grüße aus München: die Straße ist heute sehr ruhig.",
    "Кошка спит на тёплом подоконнике, пока за окном идёт дождь.",
    "Мы читаем книги и пишем заметки каждый день.",
    "Η γάτα κοιμάται στο παράθυρο ενώ βρέχει έξω.",
    "القطة نائمة على حافة النافذة بينما يهطل المطر في الخارج.",
    "बिल्ली खिड़की पर सो रही है जबकि बाहर बारिश हो रही है।",
    "猫は雨が降っている間、暖かい窓辺で眠っています。",
    "日本語のノートとメモを書きます。カタカナとひらがな。",
    "猫在窗台上睡觉，外面正在下雨。我们写笔记。",
    "고양이는 비가 오는 동안 따뜻한 창틀에서 잔다.",
    "Numbers like 2024, 3.14 and 1,000,000 appear in notes too.",
    "Emoji such as 🙂 and 🐈 show up in chat logs and notes.",
]


def varint(buf, pos):
    value = shift = 0
    while True:
        byte = buf[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if byte < 0x80:
            return value, pos


def fields(buf):
    """The (number, wire type, value) of each field of one protobuf message."""
    pos = 0
    while pos < len(buf):
        key, pos = varint(buf, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = varint(buf, pos)
        elif wire == 1:
            value, pos = buf[pos:pos + 8], pos + 8
        elif wire == 2:
            size, pos = varint(buf, pos)
            value, pos = buf[pos:pos + size], pos + size
        elif wire == 5:
            value, pos = buf[pos:pos + 4], pos + 4
        else:
            raise ValueError(f"wire type {wire}")
        yield number, wire, value


def main():
    out = sys.argv[1]
    vocab_size = int(sys.argv[2]) if len(sys.argv) > 2 else 700
    corpus = []
    if len(sys.argv) > 3:
        with open(sys.argv[3], encoding="utf-8") as f:
            corpus = [line.rstrip("\n") for line in f if line.strip()]
    for i in range(6):
        for s in SENTENCES:
            words = s.split(" ")
            corpus.append(" ".join(words[i % len(words):] + words[:i % len(words)]))
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(corpus), model_writer=model, vocab_size=vocab_size,
        model_type="unigram", normalization_rule_name="nmt_nfkc", character_coverage=0.9995,
        hard_vocab_limit=False, num_threads=1, unk_id=0, bos_id=1, eos_id=2, pad_id=-1,
        minloglevel=2)
    proto = model.getvalue()
    sp = spm.SentencePieceProcessor(model_proto=proto)
    charsmap = b""
    for number, _, value in fields(proto):
        if number == 3:  # normalizer_spec
            for n, _, v in fields(value):
                if n == 2:  # precompiled_charsmap
                    charsmap = v
    if not charsmap:
        raise SystemExit("the trained model has no precompiled character map")

    vocab = [["<s>", 0.0], ["<pad>", 0.0], ["</s>", 0.0], ["<unk>", 0.0]]
    vocab += [[sp.id_to_piece(i), sp.get_score(i)] for i in range(3, sp.get_piece_size())]
    vocab.append(["<mask>", 0.0])
    specials = [(0, "<s>", False), (1, "<pad>", False), (2, "</s>", False), (3, "<unk>", False),
                (len(vocab) - 1, "<mask>", True)]
    added = [{"id": i, "content": c, "single_word": False, "lstrip": lstrip, "rstrip": False,
              "normalized": False, "special": True} for i, c, lstrip in specials]
    metaspace = {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always", "split": True}
    doc = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled", "precompiled_charsmap": base64.b64encode(charsmap).decode()},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "},
        ]},
        "pre_tokenizer": metaspace,
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "special_tokens": {
                "<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]},
            },
        },
        "decoder": metaspace,
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
    }
    with open(out, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


main()
