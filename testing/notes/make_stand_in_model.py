#!/usr/bin/python3
"""Writes a small ONNX model with the embedding model's inputs and output,
and the vectors numpy expects from it for a few batches of ids.

Kinds:
  plain        input_ids and attention_mask; each token's row of a random table
  token_types  the same plus token_type_ids, whose own table is added
  mixing       each token also gets the mean of the masked tokens' rows, so a
               mask that is ignored or wrong shows in every position
  batch_mixing the same mean taken over the whole batch, so which texts ran
               together in one call shows in every vector

  e5_shape     random weights in the real model's shape (an encoder of
               --layers layers, 12 heads, hidden 384, feed-forward 1536, a
               vocabulary of --vocab), for benchmarks; no expected vectors

  --cases FILE  a JSON list of batches, each a list of id lists (ragged; padded
                here with --pad); the expected vectors go to --expect FILE as
                one list of vectors per batch.
"""
import argparse
import json

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def build(kind, vocab, hidden, seed):
    rng = np.random.default_rng(seed)
    table = rng.standard_normal((vocab, hidden), dtype=np.float32)
    types = rng.standard_normal((2, hidden), dtype=np.float32)
    inputs = [
        helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
        helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["batch", "seq"]),
    ]
    inits = [numpy_helper.from_array(table, "table")]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0)]
    last = "rows"
    if kind == "token_types":
        inputs.append(helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["batch", "seq"]))
        inits.append(numpy_helper.from_array(types, "types"))
        nodes += [
            helper.make_node("Gather", ["types", "token_type_ids"], ["type_rows"], axis=0),
            helper.make_node("Add", ["rows", "type_rows"], ["typed"]),
        ]
        last = "typed"
    if kind in ("mixing", "batch_mixing"):
        axes = [0, 1] if kind == "batch_mixing" else [1]
        inits += [
            numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
            numpy_helper.from_array(np.array(axes, dtype=np.int64), "mix_axes"),
            numpy_helper.from_array(np.array(1.0, dtype=np.float32), "one"),
        ]
        nodes += [
            helper.make_node("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT),
            helper.make_node("Unsqueeze", ["maskf", "axis2"], ["mask3"]),
            helper.make_node("Mul", ["rows", "mask3"], ["kept"]),
            helper.make_node("ReduceSum", ["kept", "mix_axes"], ["total"], keepdims=1),
            helper.make_node("ReduceSum", ["mask3", "mix_axes"], ["count"], keepdims=1),
            helper.make_node("Max", ["count", "one"], ["count1"]),
            helper.make_node("Div", ["total", "count1"], ["context"]),
            helper.make_node("Add", ["rows", "context"], ["mixed"]),
        ]
        last = "mixed"
    nodes.append(helper.make_node("Identity", [last], ["last_hidden_state"]))
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", hidden])
    graph = helper.make_graph(nodes, "stand_in", inputs, [output], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model, table, types


def build_e5_shape(vocab, layers, seed):
    hidden, heads, ffn = 384, 12, 1536
    rng = np.random.default_rng(seed)
    inits, nodes = [], []

    def weight(name, *shape):
        inits.append(numpy_helper.from_array((rng.standard_normal(shape, dtype=np.float32) * 0.02), name))
        return name

    def const(name, value, dtype):
        inits.append(numpy_helper.from_array(np.array(value, dtype=dtype), name))
        return name

    def node(op, ins, out, **attrs):
        nodes.append(helper.make_node(op, ins, [out], **attrs))
        return out

    def layer_norm(x, name):
        g = const(name + ".g", np.ones(hidden), np.float32)
        b = const(name + ".b", np.zeros(hidden), np.float32)
        return node("LayerNormalization", [x, g, b], name + ".out", axis=-1, epsilon=1e-12)

    def dense(x, name, n_in, n_out):
        m = node("MatMul", [x, weight(name + ".w", n_in, n_out)], name + ".mm")
        return node("Add", [m, const(name + ".bias", np.zeros(n_out), np.float32)], name + ".out")

    const("heads_shape", [0, 0, heads, hidden // heads], np.int64)
    const("hidden_shape", [0, 0, hidden], np.int64)
    words = node("Gather", [weight("word", vocab, hidden), "input_ids"], "words", axis=0)
    shape = node("Shape", ["input_ids"], "ids_shape")
    seq = node("Gather", [shape, const("one_i", 1, np.int64)], "seq_len", axis=0)
    positions = node("Range", [const("zero_i", 0, np.int64), seq, "one_i"], "positions")
    pos = node("Gather", [weight("position", 514, hidden), positions], "pos", axis=0)
    types = node("Gather", [weight("type", 2, hidden), "token_type_ids"], "types", axis=0)
    x = node("Add", [node("Add", [words, pos], "wp"), types], "emb")
    x = layer_norm(x, "emb_ln")
    maskf = node("Cast", ["attention_mask"], "maskf", to=TensorProto.FLOAT)
    inv = node("Sub", [const("one_f", 1.0, np.float32), maskf], "inv_mask")
    ext = node("Mul", [inv, const("neg", -10000.0, np.float32)], "ext_mask")
    ext = node("Unsqueeze", [ext, const("mask_axes", [1, 2], np.int64)], "ext_mask4")
    scale = const("scale", 1.0 / np.sqrt(hidden // heads), np.float32)
    for i in range(layers):
        p = f"l{i}"

        def heads_of(name, perm):
            r = node("Reshape", [dense(x, f"{p}.{name}", hidden, hidden), "heads_shape"], f"{p}.{name}.r")
            return node("Transpose", [r], f"{p}.{name}.t", perm=perm)

        q = heads_of("q", [0, 2, 1, 3])
        k = heads_of("k", [0, 2, 3, 1])
        v = heads_of("v", [0, 2, 1, 3])
        scores = node("Mul", [node("MatMul", [q, k], f"{p}.qk"), scale], f"{p}.scaled")
        probs = node("Softmax", [node("Add", [scores, ext], f"{p}.masked")], f"{p}.probs", axis=-1)
        ctx = node("Transpose", [node("MatMul", [probs, v], f"{p}.ctx")], f"{p}.ctx.t", perm=[0, 2, 1, 3])
        ctx = node("Reshape", [ctx, "hidden_shape"], f"{p}.ctx.r")
        x = layer_norm(node("Add", [x, dense(ctx, f"{p}.o", hidden, hidden)], f"{p}.res1"), f"{p}.ln1")
        h = dense(x, f"{p}.up", hidden, ffn)
        erf = node("Erf", [node("Div", [h, const(f"{p}.sqrt2", np.sqrt(2.0), np.float32)], f"{p}.hs")], f"{p}.erf")
        gelu = node("Mul", [node("Mul", [h, const(f"{p}.half", 0.5, np.float32)], f"{p}.hh"),
                            node("Add", [erf, "one_f"], f"{p}.erf1")], f"{p}.gelu")
        x = layer_norm(node("Add", [x, dense(gelu, f"{p}.down", ffn, hidden)], f"{p}.res2"), f"{p}.ln2")
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    inputs = [helper.make_tensor_value_info(n, TensorProto.INT64, ["batch", "seq"])
              for n in ("input_ids", "attention_mask", "token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "seq", hidden])
    graph = helper.make_graph(nodes, "e5_shape", inputs, [output], inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    return model


def expected(kind, table, types, batch, pad):
    n = max(len(ids) for ids in batch)
    ids = np.full((len(batch), n), pad, dtype=np.int64)
    mask = np.zeros((len(batch), n), dtype=np.float32)
    for i, row in enumerate(batch):
        ids[i, : len(row)] = row
        mask[i, : len(row)] = 1
    hidden = table[ids]
    if kind == "token_types":
        hidden = hidden + types[np.zeros_like(ids)]
    if kind in ("mixing", "batch_mixing"):
        axes = (0, 1) if kind == "batch_mixing" else (1,)
        total = (hidden * mask[:, :, None]).sum(axis=axes, keepdims=True, dtype=np.float32)
        count = np.maximum(mask[:, :, None].sum(axis=axes, keepdims=True), np.float32(1))
        hidden = hidden + total / count
    pooled = (hidden * mask[:, :, None]).sum(axis=1, dtype=np.float32)
    pooled = pooled / np.maximum(mask.sum(axis=1, keepdims=True), np.float32(1e-9))
    norm = np.sqrt((pooled * pooled).sum(axis=1, keepdims=True, dtype=np.float32)) + np.float32(1e-12)
    return (pooled / norm).astype(np.float32)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--out", required=True)
    p.add_argument("--kind", choices=["plain", "token_types", "mixing", "batch_mixing", "e5_shape"], default="plain")
    p.add_argument("--vocab", type=int, default=1000)
    p.add_argument("--hidden", type=int, default=384)
    p.add_argument("--seed", type=int, default=7)
    p.add_argument("--pad", type=int, default=1)
    p.add_argument("--layers", type=int, default=12)
    p.add_argument("--cases")
    p.add_argument("--expect")
    a = p.parse_args()
    if a.kind == "e5_shape":
        onnx.save(build_e5_shape(a.vocab, a.layers, a.seed), a.out)
        return
    model, table, types = build(a.kind, a.vocab, a.hidden, a.seed)
    onnx.save(model, a.out)
    if a.cases:
        with open(a.cases) as f:
            batches = json.load(f)
        out = [expected(a.kind, table, types, b, a.pad).tolist() for b in batches]
        with open(a.expect, "w") as f:
            json.dump(out, f)


if __name__ == "__main__":
    main()
