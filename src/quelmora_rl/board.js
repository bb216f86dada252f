// A board of 64 squares as a side knows it: pieces, the fog over what it does not see now
// (darker the longer ago it saw the square) and the age of a piece it only remembers.
const GLYPHS = { K: "\u265A", Q: "\u265B", R: "\u265C", B: "\u265D", N: "\u265E", P: "\u265F\uFE0E" };

function squareName(index) { return "abcdefgh"[index % 8] + String(Math.floor(index / 8) + 1); }
function squareIndex(name) { return (name.charCodeAt(1) - 49) * 8 + (name.charCodeAt(0) - 97); }

function buildBoard(board, whiteBelow) {
  for (let row = 0; row < 8; row++) {
    for (let col = 0; col < 8; col++) {
      const rank = whiteBelow ? 7 - row : row, file = whiteBelow ? col : 7 - col;
      const square = squareName(rank * 8 + file);
      const cell = document.createElement("div");
      cell.className = "sq " + ((rank + file) % 2 ? "light" : "dark");
      cell.dataset.square = square;
      cell.dataset.piece = "";
      cell.innerHTML = '<div class="fog" hidden></div><span class="glyph"></span>' +
        '<span class="age"></span><span class="coord">' + square + "</span>";
      board.appendChild(cell);
    }
  }
}

function drawSquare(cell, piece, visible, age) {
  const glyph = cell.querySelector(".glyph"), fog = cell.querySelector(".fog");
  cell.dataset.piece = piece;
  glyph.textContent = piece ? GLYPHS[piece[1]] : "";
  glyph.className = "glyph " + (piece ? piece[0] : "");
  fog.hidden = visible;
  fog.style.opacity = visible ? 0 : 0.85 - 0.4 / (age + 1);
  cell.classList.toggle("memory", !visible && piece !== "");
  cell.dataset.visible = visible ? "1" : "0";
  cell.dataset.age = String(age);
  cell.querySelector(".age").textContent = !visible && piece ? String(age) : "";
}
