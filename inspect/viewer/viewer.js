// The 3-D page of vorlanix-inspect: the Voronoi cells of a configuration on
// a sphere that the reader turns, zooms and points at. Everything comes from
// the JSON element that the program writes into the page; colours, sizes
// and legend are the SVG picture's, computed by the program, so that the two
// pictures agree. At 10^5 points the scene is still a handful of draw calls:
// all cells are one mesh with a colour per vertex, all edges one set of
// line segments, all points one point cloud.
import * as THREE from 'three';
import { TrackballControls } from 'three/examples/jsm/controls/TrackballControls.js';

// Corners along a great-circle arc and across a cell are at most this far
// apart, so that a large cell (12 points) lies on the sphere and its edges
// bend as they should.
const ARC_STEP = 3 * Math.PI / 180;
// Seen first from where the SVG's near view looks: longitude 30, latitude 20.
const START_LONGITUDE = 30, START_LATITUDE = 20;
const FIELD_OF_VIEW = 30;  // degrees; narrow, so the sphere looks as in the SVG
const OUTLINE_COLOUR = 0x111111, EDGE_COLOUR = 0x5a5a5a;

function decoded(text, Type) {
  const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  return new Type(bytes.buffer);
}

function vectorOf(array, i) {
  return new THREE.Vector3(array[3 * i], array[3 * i + 1], array[3 * i + 2]);
}

// n + 1 points from a to b along the great circle, both ends included.
function arc(a, b, n) {
  const out = [];
  for (let i = 0; i <= n; ++i) out.push(a.clone().lerp(b, i / n).normalize());
  return out;
}

function piecesFor(angle) {
  return Math.max(1, Math.ceil(angle / ARC_STEP));
}

function readData() {
  const data = JSON.parse(document.getElementById('vorlanix-data').textContent);
  const g = data.geometry, m = data.marks;
  return {
    title: data.title,
    count: data.pointCount,
    colouring: data.colouring,
    points: decoded(g.points, Float32Array),
    corners: decoded(g.corners, Float32Array),
    cellStart: decoded(g.cellStart, Uint32Array),
    cellCorners: decoded(g.cellCorners, Uint32Array),
    cellArea: decoded(g.cellArea, Float64Array),
    nearestChord: decoded(g.nearestChord, Float64Array),
    fills: decoded(m.fills, Uint8Array),
    lightDots: decoded(m.lightDots, Uint8Array),
    scarEdges: decoded(m.scarEdges, Uint32Array),
    rings: decoded(m.rings, Uint32Array),
    ringFills: decoded(m.ringFills, Uint8Array),
    sizes: m.sizes,
    edgeRule: m.edgeRule,
    legend: data.legend,
    summary: data.summary,
  };
}

// Whether the cell's fan of triangles needs no finer grid.
function fitsOneFan(d, centre, first, last) {
  for (let i = first; i < last; ++i) {
    const a = vectorOf(d.corners, d.cellCorners[i]);
    const b = vectorOf(d.corners, d.cellCorners[i + 1 < last ? i + 1 : first]);
    if (Math.max(centre.angleTo(a), a.angleTo(b)) > ARC_STEP) return false;
  }
  return true;
}

// Every cell as a fan of triangles from its point to its corners, each
// triangle cut into a grid fine enough to follow the sphere. The cell's
// vertices are a contiguous run, so that userData.cellStart tells which
// vertices belong to which cell.
function cellMesh(d) {
  const positions = [], colours = [], indices = [];
  const cellStart = new Uint32Array(d.count + 1);
  for (let k = 0; k < d.count; ++k) {
    cellStart[k] = positions.length / 3;
    const centre = vectorOf(d.points, k);
    const first = d.cellStart[k], last = d.cellStart[k + 1];
    const rgb = [d.fills[3 * k], d.fills[3 * k + 1], d.fills[3 * k + 2]];
    if (fitsOneFan(d, centre, first, last)) {
      // A small cell (all of them, at 10^4 points and more): its point and
      // its corners, each vertex once.
      positions.push(centre.x, centre.y, centre.z);
      colours.push(rgb[0], rgb[1], rgb[2]);
      const base = positions.length / 3 - 1;
      for (let i = first; i < last; ++i) {
        const c = d.cellCorners[i];
        positions.push(d.corners[3 * c], d.corners[3 * c + 1], d.corners[3 * c + 2]);
        colours.push(rgb[0], rgb[1], rgb[2]);
        const next = i + 1 < last ? i + 1 - first : 0;
        indices.push(base, base + 1 + i - first, base + 1 + next);
      }
      continue;
    }
    for (let i = first; i < last; ++i) {
      const a = vectorOf(d.corners, d.cellCorners[i]);
      const b = vectorOf(d.corners, d.cellCorners[i + 1 < last ? i + 1 : first]);
      const n = piecesFor(Math.max(centre.angleTo(a), centre.angleTo(b), a.angleTo(b)));
      // Row r of the grid runs from centre->a to centre->b at r/n of the way.
      const base = positions.length / 3;
      const rowStart = [];
      for (let r = 0; r <= n; ++r) {
        rowStart.push(positions.length / 3 - base);
        const ra = centre.clone().lerp(a, r / n), rb = centre.clone().lerp(b, r / n);
        for (let c = 0; c <= r; ++c) {
          const p = r === 0 ? ra.clone() : ra.clone().lerp(rb, c / r);
          p.normalize();
          positions.push(p.x, p.y, p.z);
          colours.push(rgb[0], rgb[1], rgb[2]);
        }
      }
      for (let r = 0; r < n; ++r)
        for (let c = 0; c <= r; ++c) {
          const here = base + rowStart[r] + c, below = base + rowStart[r + 1] + c;
          indices.push(here, below, below + 1);
          if (c < r) indices.push(here, below + 1, here + 1);
        }
    }
  }
  cellStart[d.count] = positions.length / 3;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.Uint8BufferAttribute(colours, 3, true));
  geometry.setIndex(positions.length / 3 > 65535 ? new THREE.Uint32BufferAttribute(indices, 1)
                                                  : new THREE.Uint16BufferAttribute(indices, 1));
  // Pushed back a little, so that edges, outlines and points drawn on the
  // same surface win the depth test.
  const material = new THREE.MeshBasicMaterial({
    vertexColors: true, polygonOffset: true, polygonOffsetFactor: 2, polygonOffsetUnits: 2,
  });
  const mesh = new THREE.Mesh(geometry, material);
  mesh.name = 'cells';
  mesh.userData.cellStart = cellStart;
  return mesh;
}

// Each Voronoi edge once: the two cells that share it list its corners in
// opposite orders, and only the increasing one is drawn. The corners are the
// vertices, indexed; an edge longer than the arc step gets vertices of its
// own along its great circle.
function edgeLines(d) {
  const positions = Array.from(d.corners), indices = [];
  for (let k = 0; k < d.count; ++k) {
    const first = d.cellStart[k], last = d.cellStart[k + 1];
    for (let i = first; i < last; ++i) {
      const ia = d.cellCorners[i], ib = d.cellCorners[i + 1 < last ? i + 1 : first];
      if (ia > ib) continue;
      const a = vectorOf(d.corners, ia), b = vectorOf(d.corners, ib);
      const pieces = piecesFor(a.angleTo(b));
      let previous = ia;
      for (const p of arc(a, b, pieces).slice(1, -1)) {
        positions.push(p.x, p.y, p.z);
        indices.push(previous, positions.length / 3 - 1);
        previous = positions.length / 3 - 1;
      }
      indices.push(previous, ib);
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setIndex(positions.length / 3 > 65535 ? new THREE.Uint32BufferAttribute(indices, 1)
                                                  : new THREE.Uint16BufferAttribute(indices, 1));
  const material = new THREE.LineBasicMaterial({
    color: EDGE_COLOUR, transparent: true, depthWrite: false,
  });
  const lines = new THREE.LineSegments(geometry, material);
  lines.name = 'edges';
  return lines;
}

// A band of the given width along the great-circle arc from a to b, as two
// triangles per piece, each piece lengthened by half the width at both ends
// so that the bands close at the corners.
function pushBand(a, b, width, positions) {
  const along = arc(a, b, piecesFor(a.angleTo(b)));
  for (let j = 0; j + 1 < along.length; ++j) {
    const p = along[j], q = along[j + 1];
    const direction = q.clone().sub(p).normalize();
    const side = p.clone().add(q).cross(direction).normalize().multiplyScalar(width / 2);
    const ext = direction.multiplyScalar(width / 2);
    const p0 = p.clone().sub(ext), q0 = q.clone().add(ext);
    const c = [p0.clone().add(side), p0.clone().sub(side), q0.clone().sub(side), q0.clone().add(side)];
    for (const i of [0, 1, 2, 0, 2, 3]) positions.push(c[i].x, c[i].y, c[i].z);
  }
}

// Outlines and rings float just above the cells, whose flat triangles lie
// up to 3.4e-4 below the sphere (the sag of a 3 degree chord).
const MARK_LIFT = 1 + 1e-3;

const markMaterial = (options) => new THREE.MeshBasicMaterial({
  side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
  ...options,
});

function scarOutlines(d) {
  const positions = [];
  for (let e = 0; e < d.scarEdges.length; e += 2)
    pushBand(vectorOf(d.corners, d.scarEdges[e]), vectorOf(d.corners, d.scarEdges[e + 1]),
             d.sizes.outlineWidth, positions);
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.scale(MARK_LIFT, MARK_LIFT, MARK_LIFT);
  const mesh = new THREE.Mesh(geometry, markMaterial({ color: OUTLINE_COLOUR }));
  mesh.name = 'scars';
  return mesh;
}

// A ring in the tangent plane of a point, in the colour of its neighbour
// count: where cells are specks, the lone defects still stand out.
function defectRings(d) {
  const positions = [], colours = [];
  const inner = d.sizes.ringRadius - d.sizes.ringWidth / 2;
  const outer = d.sizes.ringRadius + d.sizes.ringWidth / 2;
  const pieces = 24;
  for (let r = 0; r < d.rings.length; ++r) {
    const p = vectorOf(d.points, d.rings[r]);
    const u = new THREE.Vector3(0, 0, 1).cross(p);
    if (u.lengthSq() < 1e-12) u.set(1, 0, 0);
    u.normalize();
    const v = p.clone().cross(u);
    const at = (radius, t) => p.clone().addScaledVector(u, radius * Math.cos(t))
                                       .addScaledVector(v, radius * Math.sin(t));
    for (let i = 0; i < pieces; ++i) {
      const t0 = 2 * Math.PI * i / pieces, t1 = 2 * Math.PI * (i + 1) / pieces;
      const c = [at(inner, t0), at(outer, t0), at(outer, t1), at(inner, t1)];
      for (const j of [0, 1, 2, 0, 2, 3]) {
        positions.push(c[j].x, c[j].y, c[j].z);
        colours.push(d.ringFills[3 * r], d.ringFills[3 * r + 1], d.ringFills[3 * r + 2]);
      }
    }
  }
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
  geometry.setAttribute('color', new THREE.Uint8BufferAttribute(colours, 3, true));
  geometry.scale(MARK_LIFT, MARK_LIFT, MARK_LIFT);
  const mesh = new THREE.Mesh(geometry, markMaterial({ vertexColors: true }));
  mesh.name = 'rings';
  return mesh;
}

// Round dots of a size on the sphere (they grow as the reader zooms in):
// dark on light cells, white on dark ones. A dot is a flat square facing
// the viewer, which the curved surface would cut through; so dots are drawn
// last without the depth test, and those on the far side of the limb
// (where p . camera < 1 for a point p of the unit sphere) are dropped.
function pointCloud(d, pixelsPerUnit) {
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(d.points, 3));
  const dots = new Uint8Array(3 * d.count);
  for (let k = 0; k < d.count; ++k) dots.fill(d.lightDots[k] ? 255 : 0x11, 3 * k, 3 * k + 3);
  geometry.setAttribute('dotColour', new THREE.Uint8BufferAttribute(dots, 3, true));
  const material = new THREE.ShaderMaterial({
    uniforms: { diameter: { value: 2 * d.sizes.dotRadius }, pixelsPerUnit },
    vertexShader: `
      attribute vec3 dotColour;
      uniform float diameter;
      uniform float pixelsPerUnit;
      varying vec3 colour;
      varying float opacity;
      void main() {
        vec4 seen = modelViewMatrix * vec4(position, 1.0);
        gl_Position = projectionMatrix * seen;
        // A dot smaller than a pixel is drawn as one, as faint as its share
        // of the pixel, so that 10^5 of them do not blacken the sphere.
        float size = diameter * pixelsPerUnit / -seen.z;
        gl_PointSize = max(1.0, size);
        opacity = clamp(size * size, 0.1, 1.0);
        // The sphere stays put and the camera moves around it.
        if (dot(position, cameraPosition) <= 1.0) gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        colour = dotColour;
      }`,
    fragmentShader: `
      varying vec3 colour;
      varying float opacity;
      void main() {
        vec2 off = gl_PointCoord - vec2(0.5);
        if (dot(off, off) > 0.25) discard;
        gl_FragColor = vec4(colour, opacity);
      }`,
  });
  // After the cells and the (transparent) edges.
  material.depthTest = false;
  material.transparent = true;
  const cloud = new THREE.Points(geometry, material);
  cloud.name = 'points';
  cloud.renderOrder = 1;
  return cloud;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function fillPanel(d) {
  const panel = document.getElementById('panel');
  panel.append(element('h1', '', d.title));
  const table = element('table');
  for (const [name, value] of d.summary) {
    const row = element('tr');
    row.append(element('td', 'name', name), element('td', 'value', value));
    table.append(row);
  }
  panel.append(table);
}

function fillLegend(d) {
  const legend = document.getElementById('legend');
  legend.append(element('h2', '', d.legend.kind === 'neighbours'
    ? 'Voronoi cells by neighbour count' : 'Voronoi cells by area, in units of the mean'));
  const item = (...children) => {
    const line = element('div');
    line.append(...children);
    legend.append(line);
  };
  if (d.legend.kind === 'neighbours') {
    for (const entry of d.legend.entries) {
      const swatch = element('span', 'swatch');
      swatch.style.background = entry.colour;
      item(swatch, `${entry.label}: ${entry.points}`);
    }
  } else {
    const scale = element('span', 'scale');
    scale.style.background = `linear-gradient(to right, ${d.legend.stops.join(', ')})`;
    item(d.legend.low, scale, d.legend.high);
    item(d.legend.text);
  }
  if (d.legend.scars) item(element('span', 'swatch scarswatch'), 'scar outline');
  if (d.legend.rings) item(element('span', 'swatch ringswatch'), 'lone defect');
}

// The point under the pointer: where the ray meets the sphere, the nearest
// point is the one whose cell holds it.
function pointAt(d, ray) {
  const b = ray.origin.dot(ray.direction);
  const c = ray.origin.lengthSq() - 1;
  const discriminant = b * b - c;
  if (discriminant < 0) return -1;
  const hit = ray.origin.clone().addScaledVector(ray.direction, -b - Math.sqrt(discriminant));
  let best = -1, bestDot = -2;
  for (let k = 0; k < d.count; ++k) {
    const s = hit.x * d.points[3 * k] + hit.y * d.points[3 * k + 1] + hit.z * d.points[3 * k + 2];
    if (s > bestDot) bestDot = s, best = k;
  }
  return best;
}

function describe(d, k) {
  const neighbours = d.cellStart[k + 1] - d.cellStart[k];
  const area = d.cellArea[k], relative = area * d.count / (4 * Math.PI);
  return `point ${k} \u00b7 ${neighbours} neighbours \u00b7 cell area ${area.toPrecision(6)} sr ` +
         `(${relative.toPrecision(4)} of the mean) \u00b7 nearest chord ` +
         `${d.nearestChord[k].toPrecision(6)}`;
}

// The SVG's width of an edge for the spacing of the points on the screen
// now, near the middle of the view; lines are one pixel wide, so a fainter
// line stands for a thinner one. At 10^5 points the edges then do not turn
// every cell grey, and they come back as the reader zooms in.
function edgeOpacity(d, camera, pixelsPerUnit) {
  const spacing = Math.sqrt(4 * Math.PI / d.count);
  const onScreen = spacing * pixelsPerUnit / Math.max(1e-6, camera.position.length() - 1);
  const width = Math.min(d.edgeRule.max, Math.max(d.edgeRule.min, d.edgeRule.perSpacing * onScreen));
  return Math.min(1, Math.max(0.08, width / d.edgeRule.max));
}

function startDirection() {
  const l = START_LONGITUDE * Math.PI / 180, p = START_LATITUDE * Math.PI / 180;
  return new THREE.Vector3(Math.cos(p) * Math.cos(l), Math.cos(p) * Math.sin(l), Math.sin(p));
}

function main() {
  // The program's colours are sRGB already: written to the screen as they
  // are, with no conversion on the way in or out.
  THREE.ColorManagement.enabled = false;
  const d = readData();
  fillPanel(d);
  fillLegend(d);

  const canvas = document.getElementById('view');
  let renderer;
  try {
    renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
  } catch (error) {
    document.body.append(element('div', '', 'This page needs WebGL, which this browser does not offer.'));
    document.body.lastChild.id = 'nogl';
    return;
  }
  renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
  renderer.setPixelRatio(window.devicePixelRatio);
  renderer.setClearColor(0xffffff);

  const camera = new THREE.PerspectiveCamera(FIELD_OF_VIEW, 1, 0.01, 100);
  // The sphere fills about 85 % of the shorter side at first.
  const distance = 1 / Math.sin(0.85 * FIELD_OF_VIEW / 2 * Math.PI / 180);
  camera.position.copy(startDirection().multiplyScalar(distance));
  camera.up.set(0, 0, 1);
  camera.lookAt(0, 0, 0);

  const scene = new THREE.Scene();
  const pixelsPerUnit = { value: 1 };
  const edges = edgeLines(d);
  scene.add(cellMesh(d), edges, scarOutlines(d), defectRings(d), pointCloud(d, pixelsPerUnit));

  const controls = new TrackballControls(camera, canvas);
  controls.noPan = true;
  controls.staticMoving = true;
  controls.rotateSpeed = 3;
  controls.minDistance = 1.05;
  controls.maxDistance = 4 * distance;

  let dirty = true;
  const render = () => {
    edges.material.opacity = edgeOpacity(d, camera, pixelsPerUnit.value);
    renderer.render(scene, camera);
  };
  const stage = document.getElementById('stage');
  const resize = () => {
    const width = stage.clientWidth, height = stage.clientHeight;
    renderer.setSize(width, height, false);
    camera.aspect = width / height;
    // The field of view is the vertical one: on a stage narrower than it is
    // tall the sphere must fit across.
    camera.zoom = Math.min(1, camera.aspect);
    camera.updateProjectionMatrix();
    // gl_PointSize in pixels of the drawing buffer per unit at distance 1.
    pixelsPerUnit.value = camera.zoom * renderer.domElement.height / 2 /
                          Math.tan(FIELD_OF_VIEW / 2 * Math.PI / 180);
    controls.handleResize();
    dirty = true;
  };
  resize();
  window.addEventListener('resize', resize);
  controls.addEventListener('change', () => { dirty = true; });

  const reset = () => { controls.reset(); dirty = true; };
  document.getElementById('reset').addEventListener('click', reset);
  canvas.addEventListener('dblclick', reset);
  window.addEventListener('keydown', (event) => {
    if (event.key === 'r' || event.key === 'R') reset();
  });

  // Hover with a mouse; a tap (a touch that did not move) for touch screens.
  const tip = document.getElementById('tip');
  const raycaster = new THREE.Raycaster();
  let pressed = null;
  const showPointAt = (event) => {
    const box = canvas.getBoundingClientRect();
    const ndc = new THREE.Vector2((event.clientX - box.left) / box.width * 2 - 1,
                                  1 - (event.clientY - box.top) / box.height * 2);
    raycaster.setFromCamera(ndc, camera);
    const k = pointAt(d, raycaster.ray);
    if (k < 0) {
      tip.style.display = 'none';
      return;
    }
    tip.textContent = describe(d, k);
    tip.style.display = 'block';
    const x = Math.min(event.clientX + 14, window.innerWidth - tip.offsetWidth - 4);
    tip.style.left = `${Math.max(4, x)}px`;
    tip.style.top = `${event.clientY + 16}px`;
  };
  canvas.addEventListener('pointerdown', (event) => {
    pressed = { x: event.clientX, y: event.clientY };
    if (event.pointerType !== 'mouse') tip.style.display = 'none';
  });
  canvas.addEventListener('pointerup', (event) => {
    const tapped = pressed && Math.hypot(event.clientX - pressed.x, event.clientY - pressed.y) < 6;
    pressed = null;
    if (tapped) showPointAt(event);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (event.pointerType === 'mouse' && event.buttons === 0) showPointAt(event);
    else if (pressed) tip.style.display = 'none';
  });
  // A finger leaves as it lifts, just after the tap: only the mouse's
  // leaving takes the tip away.
  canvas.addEventListener('pointerleave', (event) => {
    if (event.pointerType === 'mouse') tip.style.display = 'none';
  });

  const frame = () => {
    controls.update();
    if (dirty) {
      dirty = false;
      render();
    }
    requestAnimationFrame(frame);
  };
  frame();
  // For tests and measurements in a browser driven by a script.
  window.vorlanixViewer = { THREE, scene, camera, renderer, controls, render, pointAt: (ray) => pointAt(d, ray) };
  document.body.dataset.ready = 'yes';
}

main();
