// The station page: the last inspection, the station's status and the trend, kept current by the
// server's event stream. Every text from the station is set as text, never as markup.
"use strict";

const kTrendPoints = 200;
const kSvg = "http://www.w3.org/2000/svg";
const points = [];

function text(id, value) {
  document.getElementById(id).textContent = value;
}

function number(value, digits) {
  return typeof value === "number" && isFinite(value) ? value.toFixed(digits) : "―";
}

function mark(id, good, label) {
  const item = document.getElementById(id);
  item.textContent = label;
  item.className = good === null ? "" : good ? "good" : "bad";
}

function showStatus(status) {
  text("station", status.station);
  mark("ready", status.ready, status.ready ? "検査可" : "検査不可");
  const camera = { open: ["カメラ 接続", true], files: ["画像ファイルのみ", null], none: ["カメラ なし", false] };
  const [cameraLabel, cameraGood] = camera[status.camera] || ["カメラ ―", null];
  mark("camera", cameraGood, cameraLabel);
  if (status.rows_waiting === null) {
    mark("database", null, "データベース なし");
  } else {
    mark("database", status.rows_waiting === 0, "送信待ち " + status.rows_waiting + " 件");
  }
  const mqtt = { off: ["MQTT なし", null], connected: ["MQTT 接続", true], disconnected: ["MQTT 切断", false] };
  const [mqttLabel, mqttGood] = mqtt[status.mqtt] || ["MQTT ―", null];
  mark("mqtt", mqttGood, mqttLabel);
  text("ok-count", status.ok);
  text("ng-count", status.ng);
}

function showInspection(inspection) {
  const verdict = document.getElementById("verdict");
  verdict.textContent = inspection.verdict === "OK" ? "OK" : inspection.verdict === "NG" ? "NG" : "―";
  verdict.className = inspection.verdict === "OK" ? "ok" : inspection.verdict === "NG" ? "ng" : "none";
  text("mean", number(inspection.mean, 2));
  text("reference", number(inspection.reference, 2));
  text("tolerance", number(inspection.tolerance, 2));
  text("recipe", inspection.recipe || "―");
  text("source", inspection.source);
  text("seq", inspection.seq);
  text("time", new Date(inspection.time).toLocaleString("ja-JP"));
  const circle = document.getElementById("circle");
  circle.setAttribute("cx", Number(inspection.center_x));
  circle.setAttribute("cy", Number(inspection.center_y));
  circle.setAttribute("r", Number(inspection.radius));
  document.getElementById("picture").src = "/api/picture.png?seq=" + encodeURIComponent(inspection.seq);
}

function addPoint(inspection) {
  points.push(inspection);
  if (points.length > kTrendPoints) points.shift();
}

// The individuals chart's limits from the points of the newest recipe and criteria: centre and
// the within sigma from the average moving range.
function controlLimits(segment) {
  const means = segment.filter((p) => typeof p.mean === "number").map((p) => p.mean);
  if (means.length < 2) return null;
  const centre = means.reduce((a, b) => a + b, 0) / means.length;
  let ranges = 0;
  for (let i = 1; i < means.length; ++i) ranges += Math.abs(means[i] - means[i - 1]);
  const sigma = ranges / (means.length - 1) / 1.128;
  return { centre, sigma };
}

function element(name, attributes, parent) {
  const node = document.createElementNS(kSvg, name);
  for (const [key, value] of Object.entries(attributes)) node.setAttribute(key, value);
  parent.appendChild(node);
  return node;
}

function drawTrend() {
  const svg = document.getElementById("trend");
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  if (points.length === 0) return;
  const last = points[points.length - 1];
  const sameSetting = (p) => p.recipe === last.recipe && p.reference === last.reference && p.tolerance === last.tolerance;
  let first = points.length - 1;
  while (first > 0 && sameSetting(points[first - 1])) --first;
  const segment = points.slice(first);
  const limits = controlLimits(segment);
  const values = [];
  for (const p of points) {
    if (typeof p.mean === "number") values.push(p.mean);
    values.push(p.reference - p.tolerance, p.reference + p.tolerance);
  }
  if (limits) values.push(limits.centre - 3 * limits.sigma, limits.centre + 3 * limits.sigma);
  let low = Math.min(...values);
  let high = Math.max(...values);
  if (!(high > low)) { low -= 1; high += 1; }
  const margin = (high - low) * 0.05;
  low -= margin;
  high += margin;
  const width = 1000;
  const height = 240;
  const pad = 8;
  const step = points.length > 1 ? (width - 2 * pad) / (points.length - 1) : 0;
  const x = (i) => (points.length > 1 ? pad + i * step : width / 2);
  const y = (v) => height - ((v - low) / (high - low)) * height;
  // Each point's own OK band, as it was judged.
  points.forEach((p, i) => {
    const left = Math.max(0, x(i) - step / 2);
    const right = Math.min(width, x(i) + step / 2 || width);
    element("rect", { class: "band", x: left, width: Math.max(1, right - left),
                      y: y(p.reference + p.tolerance), height: Math.max(0, y(p.reference - p.tolerance) - y(p.reference + p.tolerance)) }, svg);
  });
  if (limits) {
    const from = x(first);
    element("line", { class: "centre", x1: from, x2: width, y1: y(limits.centre), y2: y(limits.centre) }, svg);
    for (const sign of [-1, 1]) {
      const v = y(limits.centre + sign * 3 * limits.sigma);
      element("line", { class: "limit", x1: from, x2: width, y1: v, y2: v }, svg);
    }
    text("trend-figures", "中心 " + limits.centre.toFixed(2) + "  σ(群内) " + limits.sigma.toFixed(3));
  } else {
    text("trend-figures", "");
  }
  const path = [];
  points.forEach((p, i) => {
    if (typeof p.mean === "number") path.push((path.length ? "L" : "M") + x(i).toFixed(1) + " " + y(p.mean).toFixed(1));
  });
  if (path.length) element("path", { class: "line", d: path.join(" ") }, svg);
  points.forEach((p, i) => {
    if (typeof p.mean !== "number") return;
    element("circle", { class: p.verdict === "NG" ? "ng" : "ok", cx: x(i), cy: y(p.mean), r: 3 }, svg);
  });
}

async function fetchJson(path) {
  const response = await fetch(path, { cache: "no-store" });
  if (!response.ok) throw new Error(path + ": " + response.status);
  return response.json();
}

async function refreshStatus() {
  try {
    showStatus(await fetchJson("/api/status"));
  } catch (error) {
    mark("link", false, "切断");
  }
}

async function start() {
  await refreshStatus();
  try {
    const recent = await fetchJson("/api/inspections?after=0");
    for (const inspection of recent.slice(-kTrendPoints)) addPoint(inspection);
    if (recent.length) showInspection(recent[recent.length - 1]);
    drawTrend();
  } catch (error) {
    mark("link", false, "切断");
  }
  const events = new EventSource("/api/events");
  events.onopen = () => mark("link", true, "更新中");
  events.onerror = () => mark("link", false, "再接続中");
  events.addEventListener("inspection", (event) => {
    const inspection = JSON.parse(event.data);
    addPoint(inspection);
    showInspection(inspection);
    drawTrend();
    refreshStatus();
  });
  setInterval(refreshStatus, 2000);
}

document.addEventListener("DOMContentLoaded", start);
