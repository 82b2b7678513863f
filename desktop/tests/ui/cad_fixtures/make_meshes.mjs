// Writes cube.stl and cube.gltf with three.js's own exporters, the front-end's
// copy of three:  node make_meshes.mjs
import * as THREE from "../../../ui/node_modules/three/build/three.module.js";
import { STLExporter } from "../../../ui/node_modules/three/examples/jsm/exporters/STLExporter.js";
import { GLTFExporter } from "../../../ui/node_modules/three/examples/jsm/exporters/GLTFExporter.js";
import { writeFileSync } from "node:fs";

// Node has Blob but no FileReader, which the glTF writer embeds its buffer with.
globalThis.FileReader = class {
  readAsDataURL(blob) {
    blob.arrayBuffer().then((bytes) => {
      this.result = `data:${blob.type || "application/octet-stream"};base64,` + Buffer.from(bytes).toString("base64");
      this.onloadend?.();
    });
  }
  readAsArrayBuffer(blob) {
    blob.arrayBuffer().then((bytes) => {
      this.result = bytes;
      this.onloadend?.();
    });
  }
};

const here = new URL(".", import.meta.url);
const cube = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1), new THREE.MeshStandardMaterial({ color: 0x3070b0 }));
const scene = new THREE.Scene();
scene.add(cube);
writeFileSync(new URL("cube.stl", here), new STLExporter().parse(scene, { binary: false }));
const gltf = await new GLTFExporter().parseAsync(scene, { binary: false, embedImages: false });
writeFileSync(new URL("cube.gltf", here), JSON.stringify(gltf));
